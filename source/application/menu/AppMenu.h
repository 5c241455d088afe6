#pragma once

#include "model/MCSEnterprise.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace ferrow {

class AppRoutes;

// The application menu: about, update check, preferences, the log folder, sign-in or sign-out,
// the team's account (object storage) and the user's web pages. Its items follow the sign-in
// state and the enterprise each time it opens.
class AppMenu : public QObject
{
    Q_OBJECT

public:
    // What an opening shows, worked out without widgets.
    struct State
    {
        bool loginVisible = true;
        bool logoutVisible = false;
        bool userPageVisible = false;
        bool accountVisible = false;
        // Written only when the account item shows (it keeps the last values otherwise).
        QString accountTeam;
        QString accountTeamName;
    };
    static State state(bool signedIn, const std::optional<MCSEnterprise> &enterprise);
    // The name users see ("Ferrow", the application's display name): the menu's title, the
    // about box, the menu window and the tray icon all say it.
    static QString programName();

    explicit AppMenu(AppRoutes *routes, QObject *parent = nullptr);
    ~AppMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    // Sets the titles and brings the items up to date (the menu's aboutToShow).
    void menuWillOpen();

    void aboutAction();
    void checkForUpdatesAction();
    void preferencesAction();
    void openLogFolderAction();
    void loginAction();
    void logoutAction();
    void openFilePageAction();
    void openDashboardPageAction();
    void openLogPageAction();
    void hideAppAction();
    void showAllAction();
    void quitAction();

    QAction *about = nullptr;
    QAction *checkForUpdate = nullptr;
    QAction *preferences = nullptr;
    QAction *openLogFoler = nullptr;
    QAction *login = nullptr;
    QAction *logout = nullptr;
    QAction *account = nullptr;
    QAction *accountTeamTitle = nullptr;
    QAction *accountTeam = nullptr;
    QAction *accountTeamNameTitle = nullptr;
    QAction *accountTeamName = nullptr;
    QAction *userPage = nullptr;
    QAction *userPageFile = nullptr;
    QAction *userPageDashboard = nullptr;
    QAction *userPageLog = nullptr;
    QAction *hideApp = nullptr;
    QAction *showAll = nullptr;
    QAction *quitApp = nullptr;

private:
    AppRoutes *m_routes;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QMenu> m_accountMenu;
    std::unique_ptr<QMenu> m_userPageMenu;
    QPointer<QWidget> m_aboutPanel;
};

} // namespace ferrow
