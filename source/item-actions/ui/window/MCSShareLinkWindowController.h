#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/window/MCSItemWindowController.h"
#include "item-actions/viewmodel/ShareLinkWindowModel.h"

class QPushButton;

namespace ferrow {

class MCSItemMailSettingsViewController;
class MCSShareLinkResultWindowController;
class MCSShareLinksViewController;

// The share link window: the item summary, the links and the options (the item-mail options in
// share-link mode), with Create (later Update) and Cancel (later Close), around the decisions of
// ShareLinkWindowModel. It refreshes the enterprise when it opens and runs application-modal;
// after each successful request the result sheet lists the links with their addresses.
class MCSShareLinkWindowController
    : public MCSItemWindowController<ItemActionController, ShareLinkWindowModel, MCSShareLinkWindowController>
{
    Q_OBJECT
    friend MCSItemWindowController;

public:
    ~MCSShareLinkWindowController() override;

    // The summary and the options again.
    void updateViews() override;

    void requestAction();
    void cancelAction();

    MCSShareLinksViewController *shareLinksViewController() const { return m_shareLinks; }
    MCSItemMailSettingsViewController *settingsViewController() const { return m_settings; }
    MCSShareLinkResultWindowController *resultWindowController() const { return m_result; }
    QPushButton *requestButton() const { return m_requestButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

protected:
    void applyState() override;

private:
    MCSShareLinkWindowController(const ItemTargets &targets, ItemActionServices &services, QObject *parent);
    void windowDidLoad();
    void showResultSheet(const MCSItemMail &itemMail, const std::optional<QString> &password);
    void resultSheetDidEnd(int returnCode);
    void windowDidClose();

    MCSShareLinkResultWindowController *m_result;
    MCSShareLinksViewController *m_shareLinks = nullptr;
    MCSItemMailSettingsViewController *m_settings = nullptr;
    QPushButton *m_requestButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace ferrow
