/*
 * Builds the projects window, loads the project list into it and carries the user's choices on to
 * the program. windowDidLoad() puts the panes together and starts reloadVolumes(), whose result
 * goes into the repository and then, through the view model, to the outline. Selections and double
 * clicks come back through the delegate methods, which fill the detail panes or pass the project
 * to the callback in m_services. One view model is shared by the outline and the load, so loading
 * state set here reaches the overlay there. The popovers are held by QPointer and made only when
 * first asked for.
 */
#include "browsing/ui/ProjectsWindowController.h"

#include "browsing/project/ProjectsToolbar.h"
#include "browsing/ui/BrowsingImages.h"
#include "browsing/ui/Popover.h"
#include "browsing/ui/RecentEventsViewController.h"
#include "browsing/ui/ToolbarAccountMenu.h"
#include "browsing/ui/VolumeUsersViewController.h"

#include "direct-item-mail-progress/ui/DirectItemMailProgressViewController.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "FerrowError.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include "ui/Alert.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// Both the write in saveFrame() and the read in windowDidLoad() go through this key; changing it
// loses the frames users have already stored.
const QString FrameDefaultsKey = QStringLiteral("NSWindow Frame Projects");

// The window keeps its frame across runs: written when it closes, and at a quit that finds it
// open (saveFrame()).
class ProjectsWindow : public QMainWindow
{
public:
    using QMainWindow::QMainWindow;

    // saveGeometry() packs position, size and the maximized state into one opaque byte array,
    // which only restoreGeometry() is meant to read.
    void saveFrame() { UserDefaults::standard().setValue(FrameDefaultsKey, saveGeometry()); }

protected:
    // Covers the case that the controller's saveFrame() skips: by the time of a quit, a window
    // closed earlier is no longer visible.
    void closeEvent(QCloseEvent *event) override
    {
        saveFrame();
        QMainWindow::closeEvent(event);
    }
};

} // namespace

// The constructor only stores the services, so the panes and toolbar are null until
// windowDidLoad() has run. With the constructor private, this is the way in for other code. A null
// parent leaves the caller to delete the controller.
ProjectsWindowController *ProjectsWindowController::instantiate(ProjectsWindowServices services, QObject *parent)
{
    auto *controller = new ProjectsWindowController(std::move(services), parent);
    controller->windowDidLoad();
    return controller;
}

ProjectsWindowController::ProjectsWindowController(ProjectsWindowServices services, QObject *parent)
    : WindowController(parent)
    , m_services(std::move(services))
{
}

ProjectsWindowController::~ProjectsWindowController() = default;

// The cast holds because windowDidLoad() hands setWindow() a ProjectsWindow, which is a
// QMainWindow. Call it only after that.
QMainWindow *ProjectsWindowController::mainWindow() const
{
    return static_cast<QMainWindow *>(window());
}

// Made on first use and then kept for the controller's life, so the outline's bindings and each
// later load work on the same object.
ProjectsViewModel &ProjectsWindowController::projectsViewModel()
{
    if (!m_projectsViewModel)
        m_projectsViewModel = std::make_unique<ProjectsViewModel>(m_projectsRepository);
    return *m_projectsViewModel;
}

QStringList ProjectsWindowController::toolbarDefaultItemIdentifiers()
{
    return ProjectsToolbar::defaultItemIdentifiers();
}

QStringList ProjectsWindowController::toolbarAllowedItemIdentifiers()
{
    return ProjectsToolbar::allowedItemIdentifiers();
}

void ProjectsWindowController::windowDidLoad()
{
    auto *window = new ProjectsWindow(nullptr);
    // Closing only hides the window. The controller keeps pointers to its panes and buttons, which
    // would dangle if the close deleted them.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(L10n::projectWindowTitle());
    window->setUnifiedTitleAndToolBarOnMac(true);
    // Has to come before setUpToolbar(), which finds the window through mainWindow().
    setWindow(window, true);

    setUpToolbar();

    auto *splitter = new QSplitter(Qt::Horizontal, window);
    splitter->setChildrenCollapsible(false);
    m_projectsViewController = new ProjectsViewController(splitter);
    m_projectsViewController->setMinimumWidth(220);
    m_projectsViewController->setViewModel(&projectsViewModel());
    m_projectsViewController->bindLoadingText();
    m_projectsViewController->bindLoadingIndicator();
    m_projectsViewController->setupOutlineView();
    m_projectsViewController->setDelegate(this);

    auto *detail = new QWidget(splitter);
    m_infoViewController = new VolumeInfoViewController(detail);
    m_infoViewController->setDelegate(this);
    m_usersViewController = new VolumeUsersViewController(detail);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(m_infoViewController);
    detailLayout->addWidget(m_usersViewController, 1);
    // A splitter numbers its widgets in the order they are added, and the calls below rely on
    // that: 0 is the outline, 1 the detail side.
    splitter->addWidget(m_projectsViewController);
    splitter->addWidget(detail);
    // With factors 0 and 1, widening the window gives the extra room to the detail side while the
    // outline keeps its width.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The sizes work as proportions when they don't match the real width: they add up to 720,
    // while the default window is 760 wide.
    splitter->setSizes({260, 460});
    window->setCentralWidget(splitter);

    // The default size is set first, so it stays in force on a first run, when no frame is stored,
    // and when restoreGeometry() rejects the stored bytes.
    window->resize(760, 520);
    const QByteArray frame = UserDefaults::standard().dataForKey(FrameDefaultsKey);
    if (!frame.isEmpty())
        window->restoreGeometry(frame);

    // Comes last because the load uses the info pane at once, and its result fills both detail
    // panes.
    reloadVolumes();
}

void ProjectsWindowController::saveFrame()
{
    // A closed window wrote its frame as it closed; one never shown has none of its own.
    if (isWindowVisible())
        static_cast<ProjectsWindow *>(window())->saveFrame();
}

// Works in two passes: the buttons are made and connected first, then placed in the order that the
// default identifiers give. A new item therefore needs a button here and a branch in the loop
// below.
void ProjectsWindowController::setUpToolbar()
{
    QMainWindow *window = mainWindow();
    m_toolbar = new QToolBar(window);
    m_toolbar->setObjectName(QStringLiteral("ProjectsToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(22, 22));
    window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    const QColor tint = window->palette().color(QPalette::WindowText);

    // The identifier must be one that ProjectsToolbar::item() knows, since its result is
    // dereferenced directly. The icon takes the tint read above, so it keeps the window's text
    // colour as it was when the toolbar was built.
    const auto makeButton = [&](const QString &identifier, const QString &image) {
        const auto item = ProjectsToolbar::item(identifier);
        auto *button = new QToolButton(m_toolbar);
        button->setObjectName(identifier);
        button->setText(item->label);
        button->setToolTip(item->toolTip);
        button->setAccessibleName(item->paletteLabel);
        button->setIcon(BrowsingImages::icon(image, tint));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        return button;
    };
    m_searchButton = makeButton(ProjectsToolbar::Search, QStringLiteral("search"));
    connect(m_searchButton, &QToolButton::clicked, this, &ProjectsWindowController::searchAction);
    m_itemMailButton = makeButton(ProjectsToolbar::ItemMail, QStringLiteral("item_mail"));
    connect(m_itemMailButton, &QToolButton::clicked, this, &ProjectsWindowController::directFilePostAction);
    m_recentsButton = makeButton(ProjectsToolbar::Recents, QStringLiteral("recents"));
    connect(m_recentsButton, &QToolButton::clicked, this, &ProjectsWindowController::recentsAction);
    m_accountPopUpButton = makeButton(ProjectsToolbar::Account, QStringLiteral("account"));
    m_toolbarAccountMenu = new ToolbarAccountMenu(m_services, this);
    m_accountPopUpButton->setMenu(m_toolbarAccountMenu->menu());
    // A click opens the menu straight away, which is why this button has no clicked connection
    // like the others.
    m_accountPopUpButton->setPopupMode(QToolButton::InstantPopup);

    for (const QString &identifier : toolbarDefaultItemIdentifiers()) {
        if (identifier == ProjectsToolbar::FlexibleSpace) {
            // Toolbars have no stretch item, so an empty expanding widget takes up the spare width
            // and pushes the items after it to the far side.
            auto *space = new QWidget(m_toolbar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolbar->addWidget(space);
        } else if (identifier == ProjectsToolbar::Search) {
            m_toolbar->addWidget(m_searchButton);
        } else if (identifier == ProjectsToolbar::ItemMail) {
            m_toolbar->addWidget(m_itemMailButton);
        } else if (identifier == ProjectsToolbar::Recents) {
            m_toolbar->addWidget(m_recentsButton);
        } else if (identifier == ProjectsToolbar::Account) {
            m_toolbar->addWidget(m_accountPopUpButton);
        }
    }
}

// Shows the loading state, runs the use case and then ends in one of two ways, both of which
// finish the loading state and emit volumesDidLoad(). A failure leaves the repository untouched,
// so the outline is rebuilt from whatever projects it held before.
void ProjectsWindowController::reloadVolumes()
{
    ProjectsViewModel &viewModel = projectsViewModel();
    viewModel.setLoadingState(ProjectsViewModel::LoadingState::loading);
    viewModel.shouldHideProgressIndicator().accept(false);
    m_infoViewController->connectButton()->hide();
    // The result may arrive after the controller is gone; the QPointer is then null and the
    // handler returns without touching any member.
    QPointer<ProjectsWindowController> self(this);
    m_useCase.run([self](const ProjectsUseCase::Result &result) {
        if (!self)
            return;
        // Undoes the hide() above before the result is looked at, so the button returns after a
        // failure too.
        self->m_infoViewController->connectButton()->show();
        if (!result) {
            self->finishLoading();
            self->reportFailure(result.error());
            Q_EMIT self->volumesDidLoad();
            return;
        }
        // The repository must be filled before finishLoading(), which reloads the nodes the
        // outline shows.
        self->m_projectsRepository.setVolumes(result.value());
        self->finishLoading();
        if (!self->m_projectsRepository.volumes().empty())
            self->showVolume(*self->m_projectsRepository.volumes().front());
        Q_EMIT self->volumesDidLoad();
    });
}

// The nodes are reloaded before the outline is asked to reload, so that it doesn't draw the old
// ones.
void ProjectsWindowController::finishLoading()
{
    ProjectsViewModel &viewModel = projectsViewModel();
    viewModel.setLoadingState(ProjectsViewModel::LoadingState::completed);
    viewModel.shouldHideProgressIndicator().accept(true);
    viewModel.reloadNodes();
    viewModel.requestReload(true);
}

// An error with no underlying cause skips the first test and is shown like any other. The message
// goes to the log as well as to a sheet on this window.
void ProjectsWindowController::reportFailure(const ProjectsUseCaseError &error)
{
    // The application handles device-authorization refusals itself (it shows the sign-in window).
    if (error.error && kvt::isDeviceAuthorizationError(*error.error))
        return;
    const QString message = error.displayMessage();
    LOG_ERROR(QStringLiteral("[ProjectsWindowController][reloadVolumes] ") + message);
    Alert::standardAlertMessage(message, AlertStyle::Informational).presentAlertSheetWithWindow(window());
}

// Without a current enterprise the panes keep what they showed before. Permissions and volume are
// both set before reloadInfo(), so the pane is refreshed with a matching pair; a volume without
// permissions gets default-constructed ones. Missing enterprise settings count as false for both
// display flags.
void ProjectsWindowController::showVolume(const MCSVolume &volume)
{
    const auto enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (!enterprise)
        return;
    m_infoViewController->setPermissions(volume.myPermissions().value_or(MCSVolumePermissions()));
    m_infoViewController->setVolume(volume);
    m_infoViewController->reloadInfo();
    const auto entire = enterprise->settings() ? enterprise->settings()->entire() : std::nullopt;
    m_usersViewController->setNeedsToShowHonorific(entire && entire->withSama);
    m_usersViewController->setNeedsToShowGroupIcon(entire && entire->showGroupIcon);
    m_usersViewController->setVolume(volume);
}

// Double clicks in the outline and the info pane's connect request both end here. With no callback
// set, the request is dropped.
void ProjectsWindowController::openVolume(const MCSVolume &volume)
{
    if (m_services.openVolume)
        m_services.openVolume(volume);
}

void ProjectsWindowController::projectsViewControllerDidSelectVolume(ProjectsViewController *, const MCSVolume &volume)
{
    showVolume(volume);
}

void ProjectsWindowController::projectsViewControllerOpenVolume(ProjectsViewController *, const MCSVolume &volume)
{
    openVolume(volume);
}

// The pane may have no volume yet, in which case there is nothing to open.
void ProjectsWindowController::volumeInfoViewControllerDidRequestConnect(VolumeInfoViewController *controller)
{
    if (const auto &volume = controller->volume())
        openVolume(*volume);
}

void ProjectsWindowController::searchAction()
{
    if (m_services.showSearchWindow)
        m_services.showSearchWindow();
}

RecentEventsViewController *ProjectsWindowController::recentEventsViewController() const
{
    return m_recentEventsPopover ? qobject_cast<RecentEventsViewController *>(m_recentEventsPopover->contentViewController())
                                 : nullptr;
}

// The popover object is reused between openings while its content is replaced each time. If it has
// been destroyed meanwhile, the QPointer is null and a new one is made.
void ProjectsWindowController::recentsAction()
{
    if (!m_recentEventsPopover)
        m_recentEventsPopover = new Popover(window());
    if (m_recentEventsPopover->isShown()) {
        m_recentEventsPopover->performClose();
        return;
    }
    m_recentEventsPopover->setContentViewController(RecentEventsViewController::instantiate(m_services.itemOpener));
    m_recentEventsPopover->setContentSize(QSize(400, 300));
    m_recentEventsPopover->showRelativeTo(m_recentsButton);
}

void ProjectsWindowController::directFilePostAction()
{
    if (m_directItemMailPopover && m_directItemMailPopover->isShown()) {
        m_directItemMailPopover->performClose();
        return;
    }
    // A new popover every time; the one before goes once it has closed.
    if (m_directItemMailPopover)
        m_directItemMailPopover->deleteLater();
    m_directItemMailPopover = new Popover(window());
    auto *list = DirectItemMailProgressViewController::instantiate();
    m_directItemMailPopover->setContentViewController(list);
    m_directItemMailPopover->setContentSize(QSize(400, 300));
    connect(m_directItemMailPopover, &Popover::popoverDidClose, this, &ProjectsWindowController::popoverDidClose);
    m_directItemMailPopover->showRelativeTo(m_itemMailButton);
    // The operation count is read at opening, so a count of 0 tells the list to show its empty
    // state.
    list->updateEmptyView(MCSDirectItemMailManager::sharedManager().operationCount() == 0);
}

// Runs from the popover's own signal, so deletion waits for the event loop; deleting the sender
// here would destroy it in the middle of its emission. Clearing the pointer at once keeps
// directFilePostAction() from finding a popover that is about to go.
void ProjectsWindowController::popoverDidClose()
{
    if (m_directItemMailPopover)
        m_directItemMailPopover->deleteLater();
    m_directItemMailPopover = nullptr;
}

void ProjectsWindowController::closeWindowAction()
{
    dismiss();
}

} // namespace ferrow
