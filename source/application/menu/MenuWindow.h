#pragma once

#include <QMainWindow>

#include <functional>

class QCloseEvent;
class QEvent;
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
    // Asked when the user closes the window: true makes the close the application menu's Quit
    // (the window stays while Quit asks, and when the user keeps the program).
    void setClosingQuits(std::function<bool()> closingQuits) { m_closingQuits = std::move(closingQuits); }

    QLabel *loginLabel() const { return m_login; }
    QLabel *teamLabel() const { return m_team; }
    QPushButton *signInButton() const { return m_signIn; }
    QPushButton *signOutButton() const { return m_signOut; }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Widens the window until its menu bar shows every menu: none may hide behind the bar's
    // overflow button (a block-storage team's project menu comes after the window opened).
    void fitMenuBar();

    AppMenu *m_appMenu;
    QWidget *m_account;
    QLabel *m_login;
    QLabel *m_teamCaption;
    QLabel *m_team;
    QPushButton *m_signIn;
    QPushButton *m_signOut;
    bool m_fitQueued = false; // one fit for a burst of the bar's changes
    std::function<bool()> m_closingQuits;
};

} // namespace ferrow
