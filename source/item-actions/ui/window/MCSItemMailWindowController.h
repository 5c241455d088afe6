#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/window/MCSItemWindowController.h"
#include "item-actions/viewmodel/ItemMailWindowModel.h"

#include <QPointer>

class QLineEdit;

namespace ferrow {

class MCSAddressBookWindowController;
class MCSItemMailDestinationsViewController;
class MCSItemMailFooterViewController;
class MCSItemMailMessageComposeViewController;
class MCSItemMailSettingsViewController;

// The item mail window: the item summary, the recipients, the message and the options, and the
// footer with Send and Cancel, around the decisions of ItemMailWindowModel. It refreshes the
// signed-in user and the enterprise when it opens, runs application-modal, and closes after a
// successful send. A post on its way outlives the window: the controller says finished() once
// the window is closed and the answer is in.
class MCSItemMailWindowController
    : public MCSItemWindowController<ItemMailController, ItemMailWindowModel, MCSItemMailWindowController>
{
    Q_OBJECT
    friend MCSItemWindowController;

public:
    ~MCSItemMailWindowController() override;

    ItemTargets targets() const override { return m_model->targets(); }

    void updateViews() override { updateViewControllers(); }
    void updateViewControllers();

    // The footer's buttons.
    virtual void itemMailFooterViewControllerDidClickSendButton();
    virtual void itemMailFooterViewControllerDidCancel();

    MCSItemMailDestinationsViewController *destinationsViewController() const { return m_destinations; }
    MCSItemMailMessageComposeViewController *messageComposeViewController() const { return m_message; }
    MCSItemMailSettingsViewController *settingsViewController() const { return m_settings; }
    MCSItemMailFooterViewController *footerViewController() const { return m_footer; }
    MCSAddressBookWindowController *addressBookWindowController() const { return m_addressBook; }

protected:
    MCSItemMailWindowController(const ItemTargets &targets, ItemActionServices &services, QObject *parent);
    void windowDidLoad();
    // The progress view or the panes, and Send.
    void applyState() override;
    virtual bool showsProgress() const { return m_model->isProgressVisible(); }
    virtual bool isSendEnabled() const { return m_model->isSendEnabled(); }

private:
    void showAddressBookSheet(QLineEdit *textField);
    void addressBookDidSelectAddresses(const std::optional<std::vector<MCSAddress>> &addresses);
    void windowDidClose();
    void finishIfDone();

    MCSAddressBookWindowController *m_addressBook;
    QPointer<QLineEdit> m_addressBookTargetTextField;
    MCSItemMailDestinationsViewController *m_destinations = nullptr;
    MCSItemMailMessageComposeViewController *m_message = nullptr;
    MCSItemMailSettingsViewController *m_settings = nullptr;
    MCSItemMailFooterViewController *m_footer = nullptr;
    bool m_finished = false;
};

} // namespace ferrow
