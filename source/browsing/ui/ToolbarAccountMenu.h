#pragma once

#include "browsing/project/ProjectsWindowServices.h"

#include <QObject>

#include <memory>

class QAction;
class QMenu;

namespace ferrow {

// The menu behind the projects window's account button: the team's account and name, the
// storage type, who is signed in and on which host, unmounting the service volumes (shown only
// while any is mounted) and signing out. Every opening reads the user, the enterprise and the
// mounted volumes again.
class ToolbarAccountMenu : public QObject
{
    Q_OBJECT

public:
    explicit ToolbarAccountMenu(const ProjectsWindowServices &services, QObject *parent = nullptr);
    ~ToolbarAccountMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    // Refreshes every item (the menu's aboutToShow).
    void menuWillOpen();
    void unmountAction();
    void signOutAction();

    QAction *teamAccountTitle = nullptr;
    QAction *teamAccount = nullptr;
    QAction *teamNameTitle = nullptr;
    QAction *teamName = nullptr;
    QAction *storageTypeTitle = nullptr;
    QAction *storageType = nullptr;
    QAction *separator1 = nullptr;
    QAction *loginName = nullptr;
    QAction *host = nullptr;
    QAction *separator2 = nullptr;
    QAction *unmountVolumes = nullptr;
    QAction *separator3 = nullptr;
    QAction *signOut = nullptr;

private:
    ProjectsWindowServices m_services;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace ferrow
