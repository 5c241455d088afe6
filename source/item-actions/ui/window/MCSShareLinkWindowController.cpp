/*
 * Runs the share link window and the result sheet that follows a successful request. The model
 * gets the request from requestAction() and answers with resultReady, upon which showResultSheet()
 * fills the sheet and opens it over the window. However the sheet ends, its return code reaches
 * resultSheetDidEnd(), which closes the window or leaves it open for another request. The window's
 * contents and button titles are taken from the model, again at every change it signals.
 */
#include "item-actions/ui/window/MCSShareLinkWindowController.h"

#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"
#include "item-actions/ui/view/MCSShareLinksViewController.h"
#include "item-actions/ui/window/MCSShareLinkResultWindowController.h"
#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

MCSShareLinkWindowController::MCSShareLinkWindowController(const ItemTargets &targets, ItemActionServices &services,
                                                           QObject *parent)
    : MCSItemWindowController(std::make_unique<ShareLinkWindowModel>(targets, services), parent)
    , m_result(new MCSShareLinkResultWindowController(services, this))
{
    QList<QUrl> urls;
    QStringList relativePaths;
    // Both lists are filled in one pass, so the same index in each means the same target.
    for (const ItemTarget &target : targets) {
        urls.append(target.url);
        relativePaths.append(target.servicePath);
    }
    setUrls(urls);
    setRelativePaths(relativePaths);
}

// As a child of this controller the sheet would otherwise live until the QObject base is
// destroyed, after the window and the model are gone.
MCSShareLinkWindowController::~MCSShareLinkWindowController()
{
    // The sheet shows the model too: it goes first, then the window.
    delete m_result;
}

void MCSShareLinkWindowController::windowDidLoad()
{
    MCSItemWindowFrame &frame = loadFrame(L10n::shareLinkWindowTitle(), QSize(760, 560));
    QWidget *window = frame.window;
    auto *panes = new QWidget(frame.placeholder);
    auto *panesLayout = new QHBoxLayout(panes);
    panesLayout->setContentsMargins(0, 0, 0, 0);
    m_shareLinks = new MCSShareLinksViewController(m_model->links(), panes);
    m_settings = new MCSItemMailSettingsViewController(m_model->settings(), panes);
    // Stretch 3 to 2: of 700 to share, the links get 420 and the options 280, as far as their
    // minimum sizes allow.
    panesLayout->addWidget(m_shareLinks, 3);
    panesLayout->addWidget(m_settings, 2);
    frame.setPanes(panes);

    auto *footer = new QHBoxLayout;
    m_cancelButton = new QPushButton(L10n::cancel(), window);
    m_requestButton = new QPushButton(L10n::shareLinkWindowButtonCreateTitle(), window);
    m_requestButton->setDefault(true);
    footer->addStretch(1);
    footer->addWidget(m_cancelButton);
    footer->addWidget(m_requestButton);
    frame.layout->addLayout(footer);
    setWindow(window);

    connect(this, &WindowController::windowWillClose, this, &MCSShareLinkWindowController::windowDidClose);
    connect(m_requestButton, &QPushButton::clicked, this, &MCSShareLinkWindowController::requestAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &MCSShareLinkWindowController::cancelAction);
    // The return code is all that tells Done (0) from Edit (1) in resultSheetDidEnd().
    connect(m_result, &MCSShareLinkResultWindowController::didClickDone, this, [this] { m_result->endSheet(0); });
    connect(m_result, &MCSShareLinkResultWindowController::didClickEdit, this, [this] { m_result->endSheet(1); });
    connect(m_result, &MCSShareLinkResultWindowController::sheetEnded, this, &MCSShareLinkWindowController::resultSheetDidEnd);

    connect(m_model.get(), &ShareLinkWindowModel::resultReady, this, &MCSShareLinkWindowController::showResultSheet);

    updateViews();
    applyState();
    // Comes last, when the views and connections that its signals rely on are in place.
    m_model->reloadEnterprise();
}

void MCSShareLinkWindowController::applyState()
{
    m_frame.showLoadingView(m_model->isProgressVisible());
    m_requestButton->setEnabled(m_model->isRequestEnabled());
    m_requestButton->setText(m_model->requestButtonTitle());
    m_cancelButton->setText(m_model->cancelButtonTitle());
}

void MCSShareLinkWindowController::updateViews()
{
    m_frame.showItems(m_model->targets(), m_model->summaryItemIDs());
    // Set before the options are drawn again, so that they are drawn in share link mode.
    m_model->settings().setShareLinkMode(true);
    m_settings->updateViews();
}

void MCSShareLinkWindowController::requestAction()
{
    m_model->request();
}

void MCSShareLinkWindowController::cancelAction()
{
    dismiss();
}

void MCSShareLinkWindowController::showResultSheet(const MCSItemMail &itemMail, const std::optional<QString> &password)
{
    m_result->setItemMail(itemMail);
    m_result->setPassword(password);
    // Reads the item mail and the password just set, so it has to follow both setters and come
    // before the sheet is shown.
    m_result->updateViews();
    m_result->beginSheet(window());
}

void MCSShareLinkWindowController::resultSheetDidEnd(int returnCode)
{
    // Any code but 0 leaves the window open. The model hears of the sheet's end in both cases.
    if (returnCode == 0)
        dismiss();
    m_model->resultSheetDidEnd();
}

void MCSShareLinkWindowController::windowDidClose()
{
    m_frame.closeItemsPopover();
    if (m_result->isSheetShown())
        m_result->window()->hide();
    m_model->windowDidClose();
}

} // namespace ferrow
