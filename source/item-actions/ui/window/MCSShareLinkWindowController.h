#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/window/MCSBaseWindowController.h"
#include "item-actions/viewmodel/ShareLinkWindowModel.h"

#include <QPointer>

#include <memory>

class QPushButton;
class QStackedLayout;
class QWidget;

namespace ferrow {

class MCSItemMailSettingsViewController;
class MCSItemSummaryViewController;
class MCSItemsViewController;
class MCSLoadingView;
class MCSShareLinkResultWindowController;
class MCSShareLinksViewController;

// The share link window: the item summary, the links and the options (the item-mail options in
// share-link mode), with Create (later Update) and Cancel (later Close), around the decisions of
// ShareLinkWindowModel. It refreshes the enterprise when it opens and runs application-modal;
// after each successful request the result sheet lists the links with their addresses.
class MCSShareLinkWindowController : public MCSBaseWindowController<ItemActionController>
{
    Q_OBJECT

public:
    // A window for the items, not shown yet; it starts loading the enterprise.
    static MCSShareLinkWindowController *instantiate(const ItemTargets &targets,
                                                     ItemActionServices &services = ItemActionServices::shared(),
                                                     QObject *parent = nullptr);
    ~MCSShareLinkWindowController() override;

    ShareLinkWindowModel &model() const { return *m_model; }

    // The summary and the options again.
    void updateViews() override;

    void requestAction();
    void cancelAction();
    // The summary's button: opens the items popover, or closes the open one.
    void itemSummaryViewControllerDidClickShowItemsButton(QWidget *button);
    MCSItemsViewController *itemsPopover() const;

    MCSItemSummaryViewController *itemSummaryViewController() const { return m_itemSummary; }
    MCSShareLinksViewController *shareLinksViewController() const { return m_shareLinks; }
    MCSItemMailSettingsViewController *settingsViewController() const { return m_settings; }
    MCSShareLinkResultWindowController *resultWindowController() const { return m_result; }
    QPushButton *requestButton() const { return m_requestButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    bool isLoadingViewShown() const;

private:
    MCSShareLinkWindowController(const ItemTargets &targets, ItemActionServices &services, QObject *parent);
    void windowDidLoad();
    void applyState();
    void showResultSheet(const MCSItemMail &itemMail, const std::optional<QString> &password);
    void resultSheetDidEnd(int returnCode);
    void windowDidClose();

    std::unique_ptr<ShareLinkWindowModel> m_model;
    MCSShareLinkResultWindowController *m_result;
    MCSItemSummaryViewController *m_itemSummary = nullptr;
    MCSShareLinksViewController *m_shareLinks = nullptr;
    MCSItemMailSettingsViewController *m_settings = nullptr;
    QWidget *m_panes = nullptr;
    MCSLoadingView *m_loadingView = nullptr;
    QStackedLayout *m_placeholder = nullptr;
    QPushButton *m_requestButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPointer<MCSItemsViewController> m_itemsPopover;
};

} // namespace ferrow
