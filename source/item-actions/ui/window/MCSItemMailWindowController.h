#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/window/MCSBaseWindowController.h"
#include "item-actions/viewmodel/ItemMailWindowModel.h"

#include <QPointer>

#include <memory>

class QLineEdit;
class QSplitter;
class QStackedLayout;

namespace ferrow {

class MCSAddressBookWindowController;
class MCSItemMailDestinationsViewController;
class MCSItemMailFooterViewController;
class MCSItemMailMessageComposeViewController;
class MCSItemMailSettingsViewController;
class MCSItemSummaryViewController;
class MCSItemsViewController;
class MCSLoadingView;

// The item mail window: the item summary, the recipients, the message and the options, and the
// footer with Send and Cancel, around the decisions of ItemMailWindowModel. It refreshes the
// signed-in user and the enterprise when it opens, runs application-modal, and closes after a
// successful send. A post on its way outlives the window: the controller says finished() once
// the window is closed and the answer is in.
class MCSItemMailWindowController : public MCSBaseWindowController<ItemMailController>
{
    Q_OBJECT

public:
    // A window for the items, not shown yet; it starts loading the user and the enterprise.
    static MCSItemMailWindowController *instantiate(const ItemTargets &targets,
                                                    ItemActionServices &services = ItemActionServices::shared(),
                                                    QObject *parent = nullptr);
    ~MCSItemMailWindowController() override;

    ItemTargets targets() const override { return m_model->targets(); }
    ItemMailWindowModel &model() const { return *m_model; }

    void updateViews() override { updateViewControllers(); }
    void updateViewControllers();

    // The footer's buttons.
    virtual void itemMailFooterViewControllerDidClickSendButton();
    virtual void itemMailFooterViewControllerDidCancel();
    // The summary's button: opens the items popover, or closes the open one.
    void itemSummaryViewControllerDidClickShowItemsButton(QWidget *button);
    MCSItemsViewController *itemsPopover() const;

    MCSItemSummaryViewController *itemSummaryViewController() const { return m_itemSummary; }
    MCSItemMailDestinationsViewController *destinationsViewController() const { return m_destinations; }
    MCSItemMailMessageComposeViewController *messageComposeViewController() const { return m_message; }
    MCSItemMailSettingsViewController *settingsViewController() const { return m_settings; }
    MCSItemMailFooterViewController *footerViewController() const { return m_footer; }
    MCSAddressBookWindowController *addressBookWindowController() const { return m_addressBook; }
    MCSLoadingView *progressView() const { return m_progressView; }
    bool isProgressViewShown() const;

protected:
    MCSItemMailWindowController(const ItemTargets &targets, ItemActionServices &services, QObject *parent);
    void windowDidLoad();
    // Shows the model's state: the progress view or the panes, and Send.
    virtual void applyState();
    virtual bool showsProgress() const { return m_model->isProgressVisible(); }
    virtual bool isSendEnabled() const { return m_model->isSendEnabled(); }

private:
    void showAddressBookSheet(QLineEdit *textField);
    void addressBookDidSelectAddresses(const std::optional<std::vector<MCSAddress>> &addresses);
    void windowDidClose();
    void finishIfDone();

    std::unique_ptr<ItemMailWindowModel> m_model;
    MCSAddressBookWindowController *m_addressBook;
    QPointer<QLineEdit> m_addressBookTargetTextField;
    MCSItemSummaryViewController *m_itemSummary = nullptr;
    MCSItemMailDestinationsViewController *m_destinations = nullptr;
    MCSItemMailMessageComposeViewController *m_message = nullptr;
    MCSItemMailSettingsViewController *m_settings = nullptr;
    MCSItemMailFooterViewController *m_footer = nullptr;
    QSplitter *m_splitView = nullptr;
    MCSLoadingView *m_progressView = nullptr;
    QStackedLayout *m_placeholder = nullptr;
    QPointer<MCSItemsViewController> m_itemsPopover;
    bool m_finished = false;
};

} // namespace ferrow
