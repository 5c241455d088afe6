#include "item-actions/ui/window/MCSItemMailWindowController.h"

#include "item-actions/ui/view/MCSHelpPopoverViewController.h"
#include "item-actions/ui/view/MCSItemMailDestinationsViewController.h"
#include "item-actions/ui/view/MCSItemMailFooterViewController.h"
#include "item-actions/ui/view/MCSItemMailMessageComposeViewController.h"
#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"
#include "item-actions/ui/view/MCSItemSummaryViewController.h"
#include "item-actions/ui/view/MCSItemWindowFrame.h"
#include "item-actions/ui/view/MCSItemsViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "item-actions/ui/window/MCSAddressBookWindowController.h"
#include "support/localization/L10n.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ferrow {

MCSItemMailWindowController *MCSItemMailWindowController::instantiate(const ItemTargets &targets,
                                                                      ItemActionServices &services, QObject *parent)
{
    auto *controller = new MCSItemMailWindowController(targets, services, parent);
    controller->windowDidLoad();
    return controller;
}

MCSItemMailWindowController::MCSItemMailWindowController(const ItemTargets &targets, ItemActionServices &services,
                                                         QObject *parent)
    : MCSBaseWindowController<ItemMailController>(parent)
    , m_model(std::make_unique<ItemMailWindowModel>(targets, services))
    , m_addressBook(MCSAddressBookWindowController::addressBookWindowController(services, this))
{
}

MCSItemMailWindowController::~MCSItemMailWindowController()
{
    // The panes show the model: they go first.
    if (QWidget *window = this->window()) {
        setWindow(nullptr);
        delete window;
    }
}

void MCSItemMailWindowController::windowDidLoad()
{
    MCSItemWindowFrame frame = MCSItemWindowFrame::make(L10n::itemMailWindowTitle(), QSize(780, 700));
    QWidget *window = frame.window;
    QVBoxLayout *layout = frame.layout;
    m_itemSummary = frame.itemSummary;
    m_placeholder = frame.stack;
    m_progressView = frame.loadingView;
    m_splitView = new QSplitter(Qt::Vertical, frame.placeholder);
    m_destinations = new MCSItemMailDestinationsViewController(m_model->destinations(), m_splitView);
    auto *lower = new QSplitter(Qt::Horizontal, m_splitView);
    m_message = new MCSItemMailMessageComposeViewController(m_model->message(), lower);
    m_settings = new MCSItemMailSettingsViewController(m_model->settings(), lower);
    lower->setStretchFactor(0, 3);
    lower->setStretchFactor(1, 2);
    m_splitView->setStretchFactor(0, 1);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setChildrenCollapsible(false);
    frame.setPanes(m_splitView);

    m_footer = new MCSItemMailFooterViewController(window);
    m_footer->attentionLabel()->hide();
    layout->addWidget(m_footer);
    setWindow(window);

    connect(this, &WindowController::windowWillClose, this, &MCSItemMailWindowController::windowDidClose);
    connect(m_footer, &MCSItemMailFooterViewController::didClickSendButton, this,
            &MCSItemMailWindowController::itemMailFooterViewControllerDidClickSendButton);
    connect(m_footer, &MCSItemMailFooterViewController::didCancel, this,
            &MCSItemMailWindowController::itemMailFooterViewControllerDidCancel);
    connect(m_itemSummary, &MCSItemSummaryViewController::didClickShowItemsButton, this,
            &MCSItemMailWindowController::itemSummaryViewControllerDidClickShowItemsButton);
    connect(m_destinations, &MCSItemMailDestinationsViewController::didClickAddressBookOnTextField, this,
            &MCSItemMailWindowController::showAddressBookSheet);
    connect(m_addressBook, &MCSAddressBookWindowController::didSelectAddresses, this,
            &MCSItemMailWindowController::addressBookDidSelectAddresses);
    connect(m_addressBook, &MCSAddressBookWindowController::didCancel, this, [this] { m_addressBook->endSheet(0); });
    connect(m_addressBook, &MCSAddressBookWindowController::sheetEnded, this, [this] { m_addressBookTargetTextField = nullptr; });

    ItemMailWindowModel &model = *m_model;
    connect(&model, &ItemMailWindowModel::stateChanged, this, &MCSItemMailWindowController::applyState);
    connect(&model, &ItemMailWindowModel::informationLoaded, this, &MCSItemMailWindowController::updateViewControllers);
    connect(&model, &ItemMailWindowModel::alertRequested, this, &MCSItemMailWindowController::showAlertSheetWithMessage);
    connect(&model, &ItemMailWindowModel::didSendItemMail, this, [this](const MCSItemMail &itemMail) {
        Q_EMIT didSendItemMail(longLongValue(itemMail.identifier()));
        if (!m_model->isWindowClosed())
            dismiss();
    });
    connect(&model, &ItemMailWindowModel::didFailAfterClosing, this, &ItemMailController::didFailToSendItemMail);
    connect(&model, &ItemMailWindowModel::postFinished, this, &MCSItemMailWindowController::finishIfDone);

    m_itemSummary->setTargets(model.targets());
    m_itemSummary->updateViews();
    applyState();
    model.reloadInformation();
}

bool MCSItemMailWindowController::isProgressViewShown() const
{
    return m_placeholder && m_placeholder->currentWidget() == m_progressView;
}

void MCSItemMailWindowController::applyState()
{
    const bool progress = showsProgress();
    m_placeholder->setCurrentWidget(progress ? static_cast<QWidget *>(m_progressView) : m_splitView);
    m_progressView->setAnimated(progress);
    m_footer->sendButton()->setEnabled(isSendEnabled());
    m_footer->attentionLabel()->setVisible(m_model->isAttentionVisible());
}

void MCSItemMailWindowController::updateViewControllers()
{
    m_itemSummary->setTargets(m_model->targets());
    m_itemSummary->setItemIDs(m_model->summaryItemIDs());
    m_itemSummary->updateViews();
    m_destinations->updateViews();
    m_message->updateViews();
    m_settings->updateViews();
    applyState();
}

void MCSItemMailWindowController::itemMailFooterViewControllerDidClickSendButton()
{
    m_model->send();
}

void MCSItemMailWindowController::itemMailFooterViewControllerDidCancel()
{
    dismiss();
}

void MCSItemMailWindowController::itemSummaryViewControllerDidClickShowItemsButton(QWidget *button)
{
    if (m_itemsPopover && m_itemsPopover->isVisible()) {
        m_itemsPopover->close();
        return;
    }
    m_itemsPopover = MCSItemsViewController::itemsViewController(window());
    m_itemsPopover->setItems(m_model->targets());
    showPopoverAtMaxXEdge(m_itemsPopover, button);
}

MCSItemsViewController *MCSItemMailWindowController::itemsPopover() const
{
    return m_itemsPopover;
}

void MCSItemMailWindowController::showAddressBookSheet(QLineEdit *textField)
{
    m_model->openAddressBook();
    m_addressBookTargetTextField = textField;
    textField->clearFocus();
    m_addressBook->beginSheet(window());
}

void MCSItemMailWindowController::addressBookDidSelectAddresses(const std::optional<std::vector<MCSAddress>> &addresses)
{
    if (addresses && !addresses->empty())
        m_model->destinations().addAddresses(*addresses);
    m_addressBookTargetTextField = nullptr;
    m_addressBook->endSheet(1);
}

void MCSItemMailWindowController::windowDidClose()
{
    if (m_itemsPopover)
        m_itemsPopover->close();
    if (m_addressBook->isSheetShown())
        m_addressBook->endSheet(0);
    m_model->windowDidClose();
    finishIfDone();
}

void MCSItemMailWindowController::finishIfDone()
{
    // Once the window is closed and no answer is outstanding, nothing is left to report.
    if (m_finished || !m_model->isWindowClosed() || m_model->isPosting())
        return;
    m_finished = true;
    Q_EMIT finished();
}

} // namespace ferrow
