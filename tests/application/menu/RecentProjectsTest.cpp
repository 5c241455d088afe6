/*
 * Checks the list of recently opened projects, both as stored and as the project menu shows it.
 * Projects are added to the history in the routes object, which the menu reads when it opens, so a
 * test opens the menu again after each change before looking at the submenu. Choosing an entry or
 * the clear item works back on that same history. What a later run would find is checked by
 * loading a second history from the same defaults file.
 */
#include "MenuTestSupport.h"

#include "application/menu/ProjectMenu.h"
#include "support/localization/L10n.h"
#include "project/RecentProjectMenuItem.h"

using namespace ferrow;
using namespace ferrow::test;

namespace {

class RecentProjectsTest : public MenuFixture
{
protected:
    // The history as a new run finds it: a fresh defaults object over the same file.
    std::vector<MCSVolume> reopened()
    {
        UserDefaults again(defaultsPath);
        // The defaults object is declared before the history, so it outlives the history and the
        // backend built on it.
        VolumeHistory history(VolumeHistory::DefaultMaxCount, std::make_shared<VolumeHistory::UserDefaultsBackend>(again));
        return history.volumes();
    }

    // A volume without a name gives an empty entry and is not skipped, so positions and count
    // match the history.
    static QStringList names(const std::vector<MCSVolume> &volumes)
    {
        QStringList result;
        for (const MCSVolume &v : volumes)
            result << v.name().value_or(QString());
        return result;
    }

    // Separators come out as "-", so their place in the order can be compared as well. The menu
    // has to be opened first for its entries to be current.
    QStringList submenuTitles(ProjectMenu &menu)
    {
        QStringList titles;
        for (QAction *item : menu.recentMenu()->actions())
            titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
        return titles;
    }
};

TEST_F(RecentProjectsTest, AddingKeepsNewestFirstWithoutDuplicatesAndAtMostTwenty)
{
    VolumeHistory &history = routes->history;
    history.add(volume(QStringLiteral("A"), 1));
    history.add(volume(QStringLiteral("B"), 2));
    history.add(volume(QStringLiteral("A"), 1));
    EXPECT_EQ(names(history.volumes()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    // Same name, another identifier: another project. Same name, no identifier: the same one.
    history.add(volume(QStringLiteral("B"), 3));
    // B with identifier 3 joins A and the B with identifier 2, so the list holds three.
    EXPECT_EQ(history.volumes().size(), 3u);
    history.add(volume(QStringLiteral("B"), std::nullopt));
    // The B without an identifier matches both stored Bs and replaces them, which leaves two
    // entries: the new B, then A.
    EXPECT_EQ(names(history.volumes()), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));

    // With B and A already there, 21 more make 23. The three oldest, A, B and P0, drop out,
    // leaving P20 at the front down to P1 at the back.
    for (int i = 0; i < 21; ++i)
        history.add(volume(QStringLiteral("P%1").arg(i), 100 + i));
    EXPECT_EQ(history.volumes().size(), 20u);
    EXPECT_EQ(history.volumes().front().name(), QStringLiteral("P20"));
    EXPECT_EQ(history.volumes().back().name(), QStringLiteral("P1"));
    // The stored list comes back in the same order in the next run.
    EXPECT_EQ(names(reopened()), names(history.volumes()));
}

// Covers bytes that cannot be decoded and a value of the wrong type. Either must give an empty
// history and not an error that stops the start.
TEST_F(RecentProjectsTest, UnreadableStoredHistoryStartsEmpty)
{
    defaults->setValue(VolumeHistory::UserDefaultsBackend::Key, QByteArray("not an archive"));
    EXPECT_TRUE(reopened().empty());
    defaults->setValue(VolumeHistory::UserDefaultsBackend::Key, QStringLiteral("text"));
    EXPECT_TRUE(reopened().empty());
}

TEST_F(RecentProjectsTest, MenuImagesTellVolumeKindsApart)
{
    QJsonObject archiveHome{{QStringLiteral("name"), QStringLiteral("Old")}, {QStringLiteral("volume_type"), 2}};
    EXPECT_EQ(RecentProjectMenuItem::menuImageName(MCSVolume(archiveHome)), QStringLiteral("menu_archive"));
    EXPECT_EQ(RecentProjectMenuItem::menuImageName(MCSVolume::homeVolume(QStringLiteral("home"), QStringLiteral("me"))),
              QStringLiteral("menuMyfolder"));
    EXPECT_EQ(RecentProjectMenuItem::menuImageName(volume(QStringLiteral("P"), 1)), QStringLiteral("menuProject"));
    // The names above say nothing about whether a picture exists; this loads one.
    EXPECT_FALSE(RecentProjectMenuItem::menuImage(volume(QStringLiteral("P"), 1)).isNull());
}

TEST_F(RecentProjectsTest, SubmenuListsTheHistoryWithItsClearItem)
{
    ProjectMenu menu(routes.get());
    open(menu.menu());
    // With no history there is no separator either, only the clear item, which is disabled since
    // it has nothing to clear.
    EXPECT_EQ(submenuTitles(menu), QStringList{L10n::menuProjectClearMenu()});
    EXPECT_FALSE(menu.recentMenu()->actions().last()->isEnabled());
    EXPECT_FALSE(menu.openRecent->isEnabled()); // signed out
    EXPECT_FALSE(menu.openQuickly->isVisible());

    signIn(enterprise(MCSStorageTypeBlock));
    routes->history.add(volume(QStringLiteral("One"), 1));
    routes->history.add(volume(QStringLiteral("Two"), 2));
    routes->history.add(volume(QStringLiteral("Three"), 3));
    // Opening again is what brings the three added projects into the submenu.
    open(menu.menu());
    EXPECT_TRUE(menu.openRecent->isEnabled());
    // Newest first, so One, the oldest, stands at index 2, the separator at 3 and the clear item
    // last.
    EXPECT_EQ(submenuTitles(menu), (QStringList{QStringLiteral("Three"), QStringLiteral("Two"), QStringLiteral("One"),
                                                QStringLiteral("-"), L10n::menuProjectClearMenu()}));
    EXPECT_TRUE(menu.recentMenu()->actions().last()->isEnabled());

    // Choosing an entry opens that project, which moves to the front.
    menu.recentMenu()->actions().at(2)->trigger();
    EXPECT_EQ(routes->calls.last(), QStringLiteral("openProject One"));
    EXPECT_EQ(routes->history.volumes().front().name(), QStringLiteral("One"));
}

TEST_F(RecentProjectsTest, ClearingSurvivesAReopenOfTheSettings)
{
    signIn(enterprise(MCSStorageTypeBlock));
    routes->history.add(volume(QStringLiteral("A"), 1));
    routes->history.add(volume(QStringLiteral("B"), 2));
    // Makes sure the two projects did reach the file; otherwise the empty list after clearing
    // would prove nothing.
    ASSERT_EQ(reopened().size(), 2u);

    ProjectMenu menu(routes.get());
    open(menu.menu());
    menu.recentMenu()->actions().last()->trigger(); // the clear item
    // Clearing must empty the history in memory and the stored list alike, or the projects would
    // be back in the next run.
    EXPECT_TRUE(routes->history.volumes().empty());
    EXPECT_TRUE(reopened().empty());
    // The stored value holds an empty list, not nothing.
    EXPECT_TRUE(UserDefaults(defaultsPath).objectForKey(VolumeHistory::UserDefaultsBackend::Key).isValid());

    open(menu.menu());
    EXPECT_EQ(submenuTitles(menu), QStringList{L10n::menuProjectClearMenu()});
    EXPECT_FALSE(menu.recentMenu()->actions().last()->isEnabled());
}

} // namespace
