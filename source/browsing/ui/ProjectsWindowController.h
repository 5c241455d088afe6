#pragma once

#include "browsing/project/ProjectsRepository.h"
#include "browsing/project/ProjectsUseCase.h"
#include "browsing/project/ProjectsViewModel.h"
#include "browsing/project/ProjectsWindowServices.h"
#include "browsing/ui/ProjectsViewController.h"
#include "browsing/ui/VolumeInfoViewController.h"

#include "support/ui/WindowController.h"
#include "browsing/ui/Popover.h"

#include <QPointer>

#include <memory>

class QMainWindow;
class QToolBar;
class QToolButton;

namespace ferrow {

class RecentEventsViewController;
class ToolbarAccountMenu;
class VolumeUsersViewController;

// The projects window, the signed-in user's home window: the projects outline with its filter
// on the left; the selected project's information and members on the right; a toolbar with
// search, item mail, recent events and the account menu.
//
// The controller loads the projects once, when its window is made (the use case fills the
// signed-in user, enterprise, groups and users on the way), shows the first project in the
// detail side, and hands every request to open a project to the program (openVolume), which
// mounts it and records it among the recent projects. Main thread only.
class ProjectsWindowController : public WindowController,
                                 public ProjectsViewControllerDelegate,
                                 public VolumeInfoViewControllerDelegate
{
    Q_OBJECT

public:
    // A controller with its window made and its projects loading.
    static ProjectsWindowController *instantiate(ProjectsWindowServices services, QObject *parent = nullptr);
    ~ProjectsWindowController() override;

    // Runs the use case and applies its result.
    void reloadVolumes();
    // Shows the volume in the information and members panes (nothing without an enterprise).
    void showVolume(const MCSVolume &volume);

    // Toolbar actions.
    void searchAction();
    // Toggles the recent-events popover; every opening shows a new, freshly loading pane.
    void recentsAction();
    // Toggles the popover of the direct item mails being delivered; every opening shows a new
    // list, told whether the queue is empty.
    void directFilePostAction();
    // The item-mail popover closed: it is dropped.
    void popoverDidClose();
    void closeWindowAction();
    // The window's place and size ("NSWindow Frame Projects"), for the next run, while it is
    // open (minimized too).
    void saveFrame() override;

    // The toolbar's items by identifier: default and allowed identifiers, and the item of one.
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();

    QMainWindow *mainWindow() const;
    QToolBar *toolbar() const { return m_toolbar; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *itemMailButton() const { return m_itemMailButton; }
    QToolButton *recentsButton() const { return m_recentsButton; }
    QToolButton *accountPopUpButton() const { return m_accountPopUpButton; }
    ToolbarAccountMenu *toolbarAccountMenu() const { return m_toolbarAccountMenu; }
    ProjectsViewController *projectsViewController() const { return m_projectsViewController; }
    VolumeInfoViewController *infoViewController() const { return m_infoViewController; }
    VolumeUsersViewController *usersViewController() const { return m_usersViewController; }
    Popover *recentEventsPopover() const { return m_recentEventsPopover; }
    Popover *directItemMailPopover() const { return m_directItemMailPopover; }
    RecentEventsViewController *recentEventsViewController() const;
    ProjectsRepository &projectsRepository() { return m_projectsRepository; }
    ProjectsViewModel &projectsViewModel();

    // ProjectsViewControllerDelegate
    void projectsViewControllerDidSelectVolume(ProjectsViewController *controller, const MCSVolume &volume) override;
    void projectsViewControllerOpenVolume(ProjectsViewController *controller, const MCSVolume &volume) override;
    // VolumeInfoViewControllerDelegate
    void volumeInfoViewControllerDidRequestConnect(VolumeInfoViewController *controller) override;

Q_SIGNALS:
    // A load ended (success or failure); tests wait for it.
    void volumesDidLoad();

private:
    explicit ProjectsWindowController(ProjectsWindowServices services, QObject *parent);
    void windowDidLoad();
    void setUpToolbar();
    void finishLoading();
    void reportFailure(const ProjectsUseCaseError &error);
    void openVolume(const MCSVolume &volume);

    ProjectsWindowServices m_services;
    ProjectsRepository m_projectsRepository;
    std::unique_ptr<ProjectsViewModel> m_projectsViewModel;
    ProjectsUseCase m_useCase;

    QToolBar *m_toolbar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_itemMailButton = nullptr;
    QToolButton *m_recentsButton = nullptr;
    QToolButton *m_accountPopUpButton = nullptr;
    ToolbarAccountMenu *m_toolbarAccountMenu = nullptr;
    ProjectsViewController *m_projectsViewController = nullptr;
    VolumeInfoViewController *m_infoViewController = nullptr;
    VolumeUsersViewController *m_usersViewController = nullptr;
    QPointer<Popover> m_recentEventsPopover;
    QPointer<Popover> m_directItemMailPopover;
};

} // namespace ferrow
