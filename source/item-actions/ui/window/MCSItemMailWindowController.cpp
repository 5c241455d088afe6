/*
 * Puts the item mail window together and passes events between its views, the address book sheet
 * and the model. instantiate() runs the constructor and then windowDidLoad(), which builds the
 * panes, makes the connections and only then asks the model to load. From there the model drives
 * the display: a state change runs applyState(), loaded information runs updateViewControllers().
 * Closing the window and the end of a post both lead to finishIfDone(), which reports the end
 * once.
 */
#include "item-actions/ui/window/MCSItemMailWindowController.h"

#include "item-actions/ui/view/MCSItemMailDestinationsViewController.h"
#include "item-actions/ui/view/MCSItemMailFooterViewController.h"
#include "item-actions/ui/view/MCSItemMailMessageComposeViewController.h"
#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"
#include "item-actions/ui/window/MCSAddressBookWindowController.h"
#include "support/localization/L10n.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace ferrow {

MCSItemMailWindowController::MCSItemMailWindowController(const ItemTargets &targets, ItemActionServices &services,
                                                         QObject *parent)
    : MCSItemWindowController(std::make_unique<ItemMailWindowModel>(targets, services), parent)
    , m_addressBook(MCSAddressBookWindowController::addressBookWindowController(services, this))
{
}

MCSItemMailWindowController::~MCSItemMailWindowController() = default;

void MCSItemMailWindowController::windowDidLoad()
{
    // loadFrame() returns a reference to m_frame and connects the model's signals to applyState()
    // and updateViews(). Both use views made further down, so the model must not be set to work
    // before those exist.
    MCSItemWindowFrame &frame = loadFrame(L10n::itemMailWindowTitle(), QSize(780, 700));
    QWidget *window = frame.window;
    auto *splitView = new QSplitter(Qt::Vertical, frame.placeholder);
    m_destinations = new MCSItemMailDestinationsViewController(m_model->destinations(), splitView);
    // A QSplitter takes in widgets created as its children, in the order of creation, so this one
    // becomes the lower pane (index 1) without an addWidget() call.
    auto *lower = new QSplitter(Qt::Horizontal, splitView);
    m_message = new MCSItemMailMessageComposeViewController(m_model->message(), lower);
    m_settings = new MCSItemMailSettingsViewController(m_model->settings(), lower);
    lower->setStretchFactor(0, 3);
    lower->setStretchFactor(1, 2);
    splitView->setStretchFactor(0, 1);
    splitView->setStretchFactor(1, 1);
    splitView->setChildrenCollapsible(false);
    frame.setPanes(splitView);

    m_footer = new MCSItemMailFooterViewController(window);
    m_footer->attentionLabel()->hide();
    frame.layout->addWidget(m_footer);
    setWindow(window);

    connect(this, &WindowController::windowWillClose, this, &MCSItemMailWindowController::windowDidClose);
    connect(m_footer, &MCSItemMailFooterViewController::didClickSendButton, this,
            &MCSItemMailWindowController::itemMailFooterViewControllerDidClickSendButton);
    connect(m_footer, &MCSItemMailFooterViewController::didCancel, this,
            &MCSItemMailWindowController::itemMailFooterViewControllerDidCancel);
    connect(m_destinations, &MCSItemMailDestinationsViewController::didClickAddressBookOnTextField, this,
            &MCSItemMailWindowController::showAddressBookSheet);
    connect(m_addressBook, &MCSAddressBookWindowController::didSelectAddresses, this,
            &MCSItemMailWindowController::addressBookDidSelectAddresses);
    // Cancel ends the sheet with 0, a selection ends it with 1.
    connect(m_addressBook, &MCSAddressBookWindowController::didCancel, this, [this] { m_addressBook->endSheet(0); });
    connect(m_addressBook, &MCSAddressBookWindowController::sheetEnded, this, [this] { m_addressBookTargetTextField = nullptr; });

    ItemMailWindowModel &model = *m_model;
    connect(&model, &ItemMailWindowModel::didSendItemMail, this, [this](const MCSItemMail &itemMail) {
        // The identifier is reported first and the window dismissed after that. An answer that
        // arrives once the window is closed is still reported, but there is nothing left to
        // dismiss.
        Q_EMIT didSendItemMail(longLongValue(itemMail.identifier()));
        if (!m_model->isWindowClosed())
            dismiss();
    });
    connect(&model, &ItemMailWindowModel::didFailAfterClosing, this, &ItemMailController::didFailToSendItemMail);
    connect(&model, &ItemMailWindowModel::postFinished, this, &MCSItemMailWindowController::finishIfDone);

    frame.itemSummary->setTargets(model.targets());
    frame.itemSummary->updateViews();
    // The connections only bring later changes, so the starting state is shown by hand before the
    // model starts loading.
    applyState();
    model.reloadInformation();
}

void MCSItemMailWindowController::applyState()
{
    m_frame.showLoadingView(showsProgress());
    m_footer->sendButton()->setEnabled(isSendEnabled());
    m_footer->attentionLabel()->setVisible(m_model->isAttentionVisible());
}

void MCSItemMailWindowController::updateViewControllers()
{
    m_frame.showItems(m_model->targets(), m_model->summaryItemIDs());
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

void MCSItemMailWindowController::showAddressBookSheet(QLineEdit *textField)
{
    m_model->openAddressBook();
    m_addressBookTargetTextField = textField;
    textField->clearFocus();
    m_addressBook->beginSheet(window());
}

void MCSItemMailWindowController::addressBookDidSelectAddresses(const std::optional<std::vector<MCSAddress>> &addresses)
{
    // No value and an empty list are treated alike: no recipient is added, but the sheet still
    // ends.
    if (addresses && !addresses->empty())
        m_model->destinations().addAddresses(*addresses);
    m_addressBookTargetTextField = nullptr;
    m_addressBook->endSheet(1);
}

void MCSItemMailWindowController::windowDidClose()
{
    m_frame.closeItemsPopover();
    if (m_addressBook->isSheetShown())
        m_addressBook->endSheet(0);
    // The model must know that the window is closed before finishIfDone() asks it. With no post
    // outstanding finished() goes out from here, otherwise it waits for postFinished.
    m_model->windowDidClose();
    finishIfDone();
}

void MCSItemMailWindowController::finishIfDone()
{
    // Once the window is closed and no answer is outstanding, nothing is left to report.
    if (m_finished || !m_model->isWindowClosed() || m_model->isPosting())
        return;
    // Set before the signal, so that a slot leading back here cannot cause a second finished().
    m_finished = true;
    Q_EMIT finished();
}

} // namespace ferrow
