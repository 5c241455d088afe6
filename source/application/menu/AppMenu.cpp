/*
 * Builds the application menu once, with its account and user-page submenus, and carries out the
 * commands behind its items. The constructor makes the actions without texts; menuWillOpen() then
 * gives them localized texts and shows or hides them by what state() works out from the sign-in
 * and the current enterprise. That runs once at construction and again at each opening. The
 * commands write a log line and then hand the work to AppRoutes, UserPage or UrlOpener, apart from
 * the about box and the two window commands, which are done here.
 */
#include "application/menu/AppMenu.h"

#include "support/AppInfo.h"
#include "support/UserPage.h"
#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "support/ui/MenuImages.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/UrlOpener.h"

#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

FERROW_LOG_TAG("AppMenu");

namespace ferrow {

namespace {
// The program's own name: its folders', and the name shown where none was given.
const QString ProgramName = QStringLiteral("FerrowOSX");
// Beside the title in a window manager's title bar: its buttons and margins, with some to spare.
constexpr int AboutTitleRoom = 200;
}

// Qt itself falls back to the application name when no display name was set, so ProgramName counts
// only when that is empty too.
QString AppMenu::programName()
{
    const QString shown = QGuiApplication::applicationDisplayName();
    return shown.isEmpty() ? ProgramName : shown;
}

// Signed out, only the sign-in item shows, whatever enterprise is passed. Signed in with object
// storage, sign-out, the user pages and the account all show; with another storage type, or no
// enterprise, the account stays hidden and its two texts stay empty.
AppMenu::State AppMenu::state(bool signedIn, const std::optional<MCSEnterprise> &enterprise)
{
    State s;
    s.loginVisible = !signedIn;
    s.logoutVisible = signedIn;
    s.userPageVisible = signedIn;
    s.accountVisible = false;
    if (!signedIn || !enterprise || enterprise->storageType() != MCSStorageTypeObject)
        return s;
    s.accountVisible = true;
    // An enterprise without an account or a name still shows the account item, with an empty text
    // in that place.
    s.accountTeam = enterprise->account().value_or(QString());
    s.accountTeamName = enterprise->name().value_or(QString());
    return s;
}

// The routes are not owned and may be null: menuWillOpen() and quitAction() allow for that.
AppMenu::AppMenu(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
    , m_menu(std::make_unique<QMenu>())
    , m_accountMenu(std::make_unique<QMenu>())
    , m_userPageMenu(std::make_unique<QMenu>())
{
    m_menu->setTitle(programName());
    QMenu *m = m_menu.get();
    about = menu::addItem(m, QString(), [this] { aboutAction(); });
    checkForUpdate = menu::addItem(m, QString(), [this] { checkForUpdatesAction(); });
    m->addSeparator();
    preferences = menu::addItem(m, QString(), [this] { preferencesAction(); });
    preferences->setShortcut(QKeySequence::Preferences);
    openLogFoler = menu::addItem(m, QString(), [this] { openLogFolderAction(); });
    m->addSeparator();
    login = menu::addItem(m, QString(), [this] { loginAction(); });
    logout = menu::addItem(m, QString(), [this] { logoutAction(); });

    // addMenu() returns the submenu's own action and leaves ownership with the unique_ptr, so
    // hiding this action hides the whole submenu.
    account = m->addMenu(m_accountMenu.get());
    accountTeamTitle = m_accountMenu->addAction(QString());
    // A disabled item serves as the caption of the value below it, which menuWillOpen() fills in.
    accountTeamTitle->setEnabled(false);
    accountTeam = m_accountMenu->addAction(QString());
    m_accountMenu->addSeparator();
    accountTeamNameTitle = m_accountMenu->addAction(QString());
    accountTeamNameTitle->setEnabled(false);
    accountTeamName = m_accountMenu->addAction(QString());

    userPage = m->addMenu(m_userPageMenu.get());
    userPageFile = menu::addItem(m_userPageMenu.get(), QString(), [this] { openFilePageAction(); });
    userPageDashboard = menu::addItem(m_userPageMenu.get(), QString(), [this] { openDashboardPageAction(); });
    userPageLog = menu::addItem(m_userPageMenu.get(), QString(), [this] { openLogPageAction(); });

    m->addSeparator();
    hideApp = menu::addItem(m, QString(), [this] { hideAppAction(); });
    showAll = menu::addItem(m, QString(), [this] { showAllAction(); });
    m->addSeparator();
    quitApp = menu::addItem(m, QString(), [this] { quitAction(); });
    quitApp->setShortcut(QKeySequence::Quit);
    // The role is set outright because Qt on macOS otherwise guesses it from the item's text, and
    // this text is localized.
    quitApp->setMenuRole(QAction::QuitRole);

    connect(m, &QMenu::aboutToShow, this, &AppMenu::menuWillOpen);
    // Needed before the first opening, since the items have no texts until now. It uses the action
    // pointers unchecked, so it has to come after the last of them is made.
    menuWillOpen();
}

AppMenu::~AppMenu()
{
    // The box has no parent to free it. If the user has closed it, it has deleted itself and the
    // QPointer is null, which delete accepts.
    delete m_aboutPanel;
}

void AppMenu::menuWillOpen()
{
    about->setText(L10n::menuAppAbout());
    checkForUpdate->setText(L10n::menuAppCheckForUpdate());
    preferences->setText(L10n::menuAppPreferences());
    openLogFoler->setText(L10n::menuAppOpenLog());
    login->setText(L10n::menuAppSignin());
    logout->setText(L10n::menuAppSignout());
    m_accountMenu->setTitle(L10n::menuAppAccountMenu());
    accountTeamTitle->setText(L10n::menuAppAccountTeam());
    accountTeamNameTitle->setText(L10n::menuAppAccountTeamName());
    m_userPageMenu->setTitle(L10n::menuAppUserPageMenu());
    userPageFile->setText(L10n::menuAppUserPageFile());
    userPageDashboard->setText(L10n::menuAppUserPageDashboard());
    userPageLog->setText(L10n::menuAppUserPageLog());
    hideApp->setText(L10n::menuAppHideApp());
    showAll->setText(L10n::menuAppShowAll());
    quitApp->setText(L10n::menuAppQuit());

    // The sign-in test reads the stored login; without routes nobody can be signed in.
    const bool signedIn = m_routes && m_routes->isSignedIn();
    // The enterprise is read even when nobody is signed in; state() ignores it then.
    const State s = state(signedIn, MCSUsersManager::sharedManager()->currentEnterprise());
    login->setVisible(s.loginVisible);
    logout->setVisible(s.logoutVisible);
    userPage->setVisible(s.userPageVisible);
    account->setVisible(s.accountVisible);
    if (s.accountVisible) {
        accountTeam->setText(s.accountTeam);
        accountTeamName->setText(s.accountTeamName);
    }
}

// One box at most: while it is open, a further call only brings it forward. Closing it deletes it
// and clears the QPointer, so the next call builds a new one.
void AppMenu::aboutAction()
{
    TLOG_INFO(QStringLiteral("aboutAction"));
    if (!m_aboutPanel) {
        const QString name = programName();
        // The three values are filled in by a single arg() call, so a percent sign in the name is
        // not taken for a placeholder.
        auto *box = new QMessageBox(QMessageBox::NoIcon, name,
                                    QStringLiteral("%1\n%2 (%3)").arg(name, appShortVersion(), appBuildVersion()),
                                    QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setIconPixmap(MenuImages::image(QStringLiteral("AppIcon")).pixmap(64, 64));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The box is only as wide as its two short lines, and a window manager then cuts the
        // title short beside its buttons ("Ferr…OSX"): room for the whole title and the buttons.
        if (auto *grid = qobject_cast<QGridLayout *>(box->layout())) {
            // A message box takes its size from its layout, so the width goes in as a spacer of no
            // height, in a new last row across all columns. A name 60 pixels wide asks for 260.
            const int width = box->fontMetrics().horizontalAdvance(name) + AboutTitleRoom;
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
        }
        m_aboutPanel = box;
    }
    m_aboutPanel->show();
    m_aboutPanel->raise();
    m_aboutPanel->activateWindow();
}

void AppMenu::checkForUpdatesAction()
{
    TLOG_INFO(QStringLiteral("checkForUpdatesAction"));
    menu::routes(m_routes).checkForUpdates();
}

void AppMenu::preferencesAction()
{
    TLOG_INFO(QStringLiteral("preferencesAction"));
    menu::routes(m_routes).showPreferencesWindow();
}

void AppMenu::openLogFolderAction()
{
    TLOG_INFO(QStringLiteral("openLogFolderAction"));
    // The folder goes by ProgramName, not by the display name, so it stays the same when the name
    // shown to users changes.
    UrlOpener::shared()->open(QUrl::fromLocalFile(Paths::logsDirectory(ProgramName)));
}

void AppMenu::loginAction()
{
    TLOG_INFO(QStringLiteral("loginAction"));
    AppRoutes &routes = menu::routes(m_routes);
    // Before there is an environment there is no host to sign in to, and the command does nothing
    // more.
    if (const std::optional<QString> host = routes.environmentHostname())
        routes.showAuthWindow(*host);
}

void AppMenu::logoutAction()
{
    TLOG_INFO(QStringLiteral("logoutAction"));
    menu::routes(m_routes).signOut();
}

void AppMenu::openFilePageAction()
{
    TLOG_INFO(QStringLiteral("openFilePageAction"));
    UserPage::openFile();
}

void AppMenu::openDashboardPageAction()
{
    TLOG_INFO(QStringLiteral("openDashboardPageAction"));
    UserPage::openDashboard();
}

void AppMenu::openLogPageAction()
{
    TLOG_INFO(QStringLiteral("openLogPageAction"));
    UserPage::openLog();
}

void AppMenu::hideAppAction()
{
    TLOG_INFO(QStringLiteral("hideAppAction"));
    // The desktop has no hidden applications: the program's windows go to the task bar.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // An open menu is a top-level widget too and must not be minimized. Hidden windows are
        // passed over because showMinimized() would make them visible.
        if (window->isVisible() && window->isWindow() && !qobject_cast<QMenu *>(window))
            window->showMinimized();
    }
}

void AppMenu::showAllAction()
{
    TLOG_INFO(QStringLiteral("showAllAction"));
    // Nothing records which windows hideAppAction() put away, so those the user minimized come
    // back as well.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isMinimized())
            window->showNormal();
    }
}

// Also reached from the quit shortcut of ApplicationMenus. Without routes it ends the event loop
// directly.
void AppMenu::quitAction()
{
    TLOG_INFO(QStringLiteral("quitAction"));
    if (m_routes)
        m_routes->quit();
    else
        QCoreApplication::exit(0);
}

} // namespace ferrow
