/*
 * Adapts the item mail window to sending local files, with a second model, m_direct, that works on
 * top of the base window's own. Files and footer clicks are passed to that model; its signals come
 * back to redraw the window, show an alert, close it or report success. applyState() is the one
 * place that shows the progress of the upload, and it is run again at every stateChanged.
 */
#include "item-actions/ui/window/MCSDirectItemMailWindowController.h"

#include "item-actions/ui/view/MCSItemMailFooterViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "support/localization/L10n.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace ferrow {

// The window is loaded after the constructor has finished, so that virtual calls reach this class
// and m_direct exists. The signals are connected before applyState() draws the first state.
MCSDirectItemMailWindowController *MCSDirectItemMailWindowController::instantiate(ItemActionServices &services,
                                                                                  MCSDirectItemMailManager &manager,
                                                                                  DirectItemMailServices operationServices,
                                                                                  QObject *parent)
{
    auto *controller = new MCSDirectItemMailWindowController(services, manager, std::move(operationServices), parent);
    controller->windowDidLoad();
    controller->window()->setWindowTitle(L10n::directItemMailWindowTitle());
    QProgressBar *bar = controller->progressView()->horizontalProgressIndicator();
    // Steps of a thousandth, matching the factor in applyState().
    bar->setRange(0, 1000);
    connect(controller->m_direct.get(), &DirectItemMailWindowModel::stateChanged, controller,
            &MCSDirectItemMailWindowController::applyState);
    connect(controller->m_direct.get(), &DirectItemMailWindowModel::alertRequested, controller,
            &MCSDirectItemMailWindowController::showAlertSheetWithMessage);
    connect(controller->m_direct.get(), &DirectItemMailWindowModel::dismissRequested, controller,
            &MCSDirectItemMailWindowController::dismiss);
    connect(controller->m_direct.get(), &DirectItemMailWindowModel::didSucceed, controller,
            &ItemActionController::didSucceed);
    controller->applyState();
    return controller;
}

// Starts the base with empty targets, as the files come later through setUrls(). The direct model
// uses the base's model(), so it is made after the base and, being a member, destroyed before it.
MCSDirectItemMailWindowController::MCSDirectItemMailWindowController(ItemActionServices &services,
                                                                     MCSDirectItemMailManager &manager,
                                                                     DirectItemMailServices operationServices,
                                                                     QObject *parent)
    : MCSItemMailWindowController(ItemTargets(), services, parent)
    , m_direct(std::make_unique<DirectItemMailWindowModel>(model(), services, manager, std::move(operationServices)))
{
}

MCSDirectItemMailWindowController::~MCSDirectItemMailWindowController() = default;

// Both the base and the direct model take the files before the panes are updated, so the update
// finds neither with the old list.
void MCSDirectItemMailWindowController::setUrls(const QList<QUrl> &urls)
{
    MCSItemMailWindowController::setUrls(urls);
    m_direct->setUrls(urls);
    updateViewControllers();
}

// Replaces the base's handling. The same click serves for Send and for Close, and the direct model
// decides by its own state which is meant.
void MCSDirectItemMailWindowController::itemMailFooterViewControllerDidClickSendButton()
{
    m_direct->send();
}

void MCSDirectItemMailWindowController::itemMailFooterViewControllerDidCancel()
{
    m_direct->cancel();
}

// The base goes first, so the button title and progress set below are the ones that stay.
void MCSDirectItemMailWindowController::applyState()
{
    MCSItemMailWindowController::applyState();
    // The base's state knows nothing of the upload until the direct model is there.
    if (!m_direct)
        return;
    const bool sending = m_direct->uiState() == ItemMailWindowModel::UIState::sending;
    footerViewController()->sendButton()->setText(m_direct->sendButtonTitle());
    QProgressBar *bar = progressView()->horizontalProgressIndicator();
    QLabel *label = progressView()->messageLabel();
    bar->setVisible(sending);
    label->setVisible(sending);
    // The fraction is scaled to the bar's range and cut to a whole step: 0.25 gives 250 of 1000.
    bar->setValue(int(m_direct->progressFraction() * 1000.0));
    // Cleared when not sending, so no text of an earlier upload is left in the label.
    label->setText(sending ? m_direct->progressText() : QString());
}

} // namespace ferrow
