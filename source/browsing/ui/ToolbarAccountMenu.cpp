/*
 * Builds the account menu once and refreshes its texts and visibility at each opening. The
 * constructor creates the actions without text; aboutToShow then runs menuWillOpen(), which takes
 * a snapshot of the signed-in user and enterprise, adds the mounted volumes and lets
 * ToolbarAccountMenuState decide what is shown. The two commands are passed on to callbacks in
 * m_services and do nothing when these are not set.
 */
#include "browsing/ui/ToolbarAccountMenu.h"

#include "browsing/project/ToolbarAccountMenuState.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"

#include <QMenu>

FERROW_LOG_TAG("ToolbarAccountMenu");

namespace ferrow {

ToolbarAccountMenu::ToolbarAccountMenu(const ProjectsWindowServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_menu(std::make_unique<QMenu>())
{
    // Makes a disabled entry, which can be read but not chosen. Entries appear in the order they
    // are added, so the order of the statements below is the order of the menu.
    const auto label = [this] {
        QAction *action = m_menu->addAction(QString());
        action->setEnabled(false);
        return action;
    };
    teamAccountTitle = label();
    teamAccount = label();
    teamNameTitle = label();
    teamName = label();
    storageTypeTitle = label();
    storageType = label();
    separator1 = m_menu->addSeparator();
    loginName = label();
    host = label();
    separator2 = m_menu->addSeparator();
    unmountVolumes = m_menu->addAction(QString());
    separator3 = m_menu->addSeparator();
    signOut = m_menu->addAction(QString());
    // Titles in bold, each value below its title.
    QFont title = m_menu->font();
    title.setBold(true);
    for (QAction *action : {teamAccountTitle, teamNameTitle, storageTypeTitle})
        action->setFont(title);
    connect(unmountVolumes, &QAction::triggered, this, &ToolbarAccountMenu::unmountAction);
    connect(signOut, &QAction::triggered, this, &ToolbarAccountMenu::signOutAction);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &ToolbarAccountMenu::menuWillOpen);
}

// Defined here because the header only declares QMenu, and unique_ptr needs the full type to
// delete it. The actions belong to the menu and go with it.
ToolbarAccountMenu::~ToolbarAccountMenu() = default;

void ToolbarAccountMenu::menuWillOpen()
{
    TLOG_INFO(QStringLiteral("menuWillOpen"));
    m_menu->setTitle(QString());
    teamAccountTitle->setText(L10n::menuTeamLabelAccount());
    teamNameTitle->setText(L10n::menuTeamLabelName());
    storageTypeTitle->setText(L10n::menuAppStorageTypeMenu());
    unmountVolumes->setText(L10n::menuAccountUnmountVolumes());
    signOut->setText(L10n::menuAccountSignout());

    const MCSUsersManager::Snapshot signedIn = MCSUsersManager::sharedManager()->snapshot();
    // Volumes are only asked for with both a user and an enterprise; otherwise the list is empty.
    const QStringList mounted = signedIn.me && signedIn.currentEnterprise && m_services.connectedVolumePaths
                                    ? m_services.connectedVolumePaths()
                                    : QStringList();
    const ToolbarAccountMenuState state = ToolbarAccountMenuState::make(signedIn.me, signedIn.currentEnterprise, mounted);
    // Item texts are menu titles: an ampersand is a literal one, not a mnemonic.
    const auto plain = [](QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); };
    // An account called "A&B" is set as "A&&B" and reads "A&B" in the menu.
    teamAccount->setText(plain(state.teamAccount));
    teamName->setText(plain(state.teamName));
    loginName->setText(plain(state.loginName));
    host->setText(plain(state.host));
    // The value is optional: when the state leaves it unset, these entries keep the visibility
    // they had. When it is set, even to false, the storage type is filled in and the four entries
    // follow the value.
    if (state.signedInItemsVisible) {
        storageType->setText(L10n::menuAppStorageTypeBlock());
        for (QAction *action : {loginName, host, separator2, signOut})
            action->setVisible(*state.signedInItemsVisible);
    }
    // Again optional, with unset meaning no change. The separator goes with its command, so hiding
    // the command leaves no stray line.
    if (state.unmountVisible) {
        unmountVolumes->setVisible(*state.unmountVisible);
        separator3->setVisible(*state.unmountVisible);
    }
}

void ToolbarAccountMenu::unmountAction()
{
    TLOG_INFO(QStringLiteral("unmountAction"));
    if (m_services.unmountVolumes)
        m_services.unmountVolumes();
}

void ToolbarAccountMenu::signOutAction()
{
    TLOG_INFO(QStringLiteral("signOutAction"));
    if (m_services.loginByAnotherAccount)
        m_services.loginByAnotherAccount();
}

} // namespace ferrow
