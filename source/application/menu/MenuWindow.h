#pragma once

#include <QMainWindow>

class QLabel;
class QPushButton;
class QWidget;

namespace ferrow {

class AppMenu;

// A small window of the program for a desktop whose panel has no tray: the application's menus
// in its menu bar (put there by ApplicationMenus) and the signed-in account (login name, team
// account and team name), with a button to sign in or out. A new start of the program shows it.
class MenuWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MenuWindow(AppMenu *appMenu, QWidget *parent = nullptr);

    // Shows the account of the moment (the menus bring themselves up to date when they open).
    void refresh();

    QLabel *loginLabel() const { return m_login; }
    QLabel *teamLabel() const { return m_team; }
    QPushButton *signInButton() const { return m_signIn; }
    QPushButton *signOutButton() const { return m_signOut; }

private:
    AppMenu *m_appMenu;
    QWidget *m_account;
    QLabel *m_login;
    QLabel *m_teamCaption;
    QLabel *m_team;
    QPushButton *m_signIn;
    QPushButton *m_signOut;
};

} // namespace ferrow
