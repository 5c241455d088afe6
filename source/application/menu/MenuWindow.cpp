/*
 * Shows the signed-in account with sign-in and sign-out buttons, and keeps the window wide enough
 * for its menu bar. Changes reported by the users manager lead to refresh(), which takes the
 * sign-in state from the application menu and the account details from the manager. Separately,
 * events of the menu bar lead to fitMenuBar(), at most one queued call at a time. The application
 * menu is used without null checks, already during construction, so it must exist first and stay
 * alive as long as the window is used.
 */
#include "application/menu/MenuWindow.h"

#include "application/menu/AppMenu.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "core/Dispatch.h"

#include <QAction>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace ferrow {

MenuWindow::MenuWindow(AppMenu *appMenu, QWidget *parent)
    : QMainWindow(parent)
    , m_appMenu(appMenu)
{
    setWindowTitle(AppMenu::programName());
    auto *content = new QWidget(this);
    auto *root = new QVBoxLayout(content);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(12);

    m_account = new QWidget(content);
    auto *form = new QFormLayout(m_account);
    form->setContentsMargins(0, 0, 0, 0);
    m_login = new QLabel(m_account);
    m_team = new QLabel(m_account);
    // Kept as a member, unlike the username caption, because refresh() hides it together with the
    // team value.
    m_teamCaption = new QLabel(L10n::loginLabelTeamAccount(), m_account);
    for (QLabel *value : {m_login, m_team}) {
        // Names are shown literally, so characters such as angle brackets are not read as markup.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    form->addRow(L10n::loginLabelUsername(), m_login);
    form->addRow(m_teamCaption, m_team);
    root->addWidget(m_account);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_signIn = new QPushButton(content);
    m_signOut = new QPushButton(content);
    buttons->addWidget(m_signIn);
    buttons->addWidget(m_signOut);
    root->addLayout(buttons);
    root->addStretch();
    setCentralWidget(content);

    // The buttons do what the application menu's items do, log lines and all.
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_appMenu->loginAction(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_appMenu->logoutAction(); });
    MCSUsersManager *manager = MCSUsersManager::sharedManager();
    connect(manager, &MCSUsersManager::meChanged, this, &MenuWindow::refresh);
    connect(manager, &MCSUsersManager::currentEnterpriseChanged, this, &MenuWindow::refresh);
    connect(manager, &MCSUsersManager::accountChanged, this, &MenuWindow::refresh);
    refresh();
    // Comes after refresh(), because hidden widgets do not count in the size hint. The width is at
    // least 360: a hint of 280 by 150 gives 360 by 150.
    resize(minimumSizeHint().expandedTo(QSize(360, 0)));
}

bool MenuWindow::event(QEvent *event)
{
    // The menu bar is put in after the window is made; it is polished once it is complete.
    if (event->type() == QEvent::ChildPolished) {
        if (auto *bar = qobject_cast<QMenuBar *>(static_cast<QChildEvent *>(event)->child())) {
            bar->removeEventFilter(this);
            bar->installEventFilter(this);
            fitMenuBar();
        }
    }
    return QMainWindow::event(event);
}

void MenuWindow::closeEvent(QCloseEvent *event)
{
    // The callback is optional and is asked at each close. When it answers true, the close is
    // refused first and quitting is left to the application menu's action; otherwise the window
    // closes as usual.
    if (m_closingQuits && m_closingQuits()) {
        event->ignore();
        m_appMenu->quitAction();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Only watches: each event is passed on to the base class. The flag is set only for a menu bar,
// and while it is set further changes queue nothing, so several actions added in a row share one
// fit.
bool MenuWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // Once the bar has taken the change in.
        if (qobject_cast<QMenuBar *>(watched) && !std::exchange(m_fitQueued, true)) {
            dispatchTo(this, [this] {
                // Cleared before fitting, so that a change arriving during the fit can queue
                // another one.
                m_fitQueued = false;
                fitMenuBar();
            });
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MenuWindow::fitMenuBar()
{
    QMenuBar *bar = findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
    if (!bar)
        return;
    const int needed = bar->sizeHint().width();
    // The window only grows: with 480 needed, a width of 360 becomes 480 and a width of 600 stays.
    if (width() < needed)
        resize(needed, height());
}

void MenuWindow::refresh()
{
    // The application menu works out the sign-in state; the window shows the same.
    m_appMenu->menuWillOpen();
    // Valid only after menuWillOpen() above has updated the sign-out item, whose visibility stands
    // for the signed-in state.
    const bool signedIn = m_appMenu->logout->isVisible();
    m_signIn->setText(L10n::menuAppSignin());
    m_signOut->setText(L10n::menuAppSignout());
    m_signIn->setVisible(!signedIn);
    m_signOut->setVisible(signedIn);
    m_account->setVisible(signedIn);

    // Signed out, the user and the enterprise are both taken as none, so old account text is
    // cleared from the labels as well as hidden.
    const std::optional<MCSUser> me = signedIn ? MCSUsersManager::sharedManager()->me() : std::nullopt;
    QString login;
    if (me) {
        login = me->login().value_or(QString());
        const QString email = me->email().value_or(QString());
        // The email is added only when it differs from the login, so that the same text does not
        // appear twice.
        if (!email.isEmpty() && email != login)
            login += QStringLiteral(" (%1)").arg(email);
    }
    m_login->setText(login);

    const std::optional<MCSEnterprise> enterprise =
        signedIn ? MCSUsersManager::sharedManager()->currentEnterprise() : std::nullopt;
    QString team = enterprise ? enterprise->account().value_or(QString()) : QString();
    const QString teamName = enterprise ? enterprise->name().value_or(QString()) : QString();
    // Account "T1" with name "Design" gives "T1 (Design)", and a name alone gives "Design". With
    // neither, the whole row is hidden below.
    if (!teamName.isEmpty())
        team = team.isEmpty() ? teamName : QStringLiteral("%1 (%2)").arg(team, teamName);
    m_team->setText(team);
    m_teamCaption->setVisible(!team.isEmpty());
    m_team->setVisible(!team.isEmpty());
}

} // namespace ferrow
