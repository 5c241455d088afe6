/*
 * Checks the preferences window and its tabs from the user's side: clicks and key presses go in,
 * and the results are read from the stored defaults, the recorded route calls and the widgets. The
 * fixture builds one route and one update controller over shared defaults and a shared clock, and
 * the route makes the window when it is first shown. Values set outside a tab reach it only when
 * it appears again, so the tests call viewWillAppear() or show the window once more before
 * looking. The users manager, the login item path and the password decoder are static state that
 * set-up or the tests fill in.
 */
#include "MenuTestSupport.h"

#include "support/DefaultsKey.h"
#include "application/update/SystemPackageUpdateController.h"
#include "support/localization/L10n.h"
#include "login-item/LoginItem.h"
#include "preferences/GeneralPreferencesViewController.h"
#include "preferences/GeneralPreferencesViewModel.h"
#include "preferences/PreferencesTabViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/PreferencesWindowRoute.h"
#include "preferences/VORTAPreferencesViewController.h"

#include "testing/ManualClock.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Spelled out here instead of taken from the program, so a changed notification name fails the
// test.
const QString DidLogout = QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout");

class PreferencesTest : public MenuFixture
{
protected:
    // The base set-up runs first, since the updater and the route below are built on the defaults
    // and routes of MenuFixture.
    void SetUp() override
    {
        MenuFixture::SetUp();
        // The login item is registered only for a launcher that exists beside the program.
        const QString appPath = scratchDir(QStringLiteral("preferences-app"));
        QFile launcher(appPath + QLatin1Char('/') + LoginItem::LauncherProgramName);
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\n");
        launcher.close();
        // Adds the owner's execute bit to the permissions the file already has, so it stays
        // readable and writable.
        launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner);
        LoginItemProxy::setMainBundlePath(appPath);
        // The decoder hands back its input, so the plain password "p" from user() passes as a
        // decoded one.
        MCSVORTAUser::setPasswordDecoder([](const QString &encoded) { return std::optional<QString>(encoded); });
        // Keeps only the message of each answer and drops the informative text, so one check adds
        // one entry to informed. The clock is shared with the test, which can therefore compare
        // the recorded check date exactly.
        updater = std::make_shared<SystemPackageUpdateController>(
            *defaults, [this](const QString &message, const QString &) { informed << message; }, clock);
        route = std::make_unique<PreferencesWindowRoute>(routes.get(), updater, *defaults);
    }

    void TearDown() override
    {
        // The route goes before the base is torn down, because it was given a plain pointer to the
        // routes and works on the base's defaults.
        route.reset();
        LoginItemProxy::setMainBundlePath(QString());
        MenuFixture::TearDown();
    }

    // Both variants carry the same id and login, so passing one after the other to setMe() changes
    // only the large-file account. Without vorta the "vorta_user" key is absent, not null.
    static MCSUser user(bool vorta, const QString &role = QStringLiteral("user"))
    {
        QJsonObject json{{QStringLiteral("id"), 7}, {QStringLiteral("login"), QStringLiteral("me")},
                         {QStringLiteral("role"), role}};
        if (vorta)
            json.insert(QStringLiteral("vorta_user"), QJsonObject{{QStringLiteral("user"), QStringLiteral("v")},
                                                                  {QStringLiteral("password"), QStringLiteral("p")},
                                                                  {QStringLiteral("bandrate"), 1},
                                                                  {QStringLiteral("bandwidth"), 2}});
        return MCSUser(json);
    }

    // Opens the window only when there is no controller yet. Later calls return the same tab
    // without showing the window again, so a closed window stays closed and the boxes are not
    // refreshed.
    GeneralPreferencesViewController *general()
    {
        if (!route->preferencesWindowController())
            route->showPreferencesWindow();
        return route->preferencesWindowController()->contentViewController()->generalViewController();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SystemPackageUpdateController> updater;
    std::unique_ptr<PreferencesWindowRoute> route;
    QStringList informed;
};

// Each stored value is read through a new UserDefaults over the same file, so a click passes only
// if it reached the file and not just the object in memory.
TEST_F(PreferencesTest, EachCheckBoxWritesItsDefault)
{
    GeneralPreferencesViewController *tab = general();

    tab->logoutAtShutdownCheckbox->click();
    EXPECT_TRUE(UserDefaults(defaultsPath).boolForKey(GeneralPreferencesViewModel::LogoutAtShutdownKey));
    tab->logoutAtShutdownCheckbox->click();
    EXPECT_FALSE(UserDefaults(defaultsPath).boolForKey(GeneralPreferencesViewModel::LogoutAtShutdownKey));

    // Turning sync on starts the sync program and posts nothing. The whole call list is compared,
    // which also shows that the two logout clicks above made no route call.
    tab->enableSyncCheckbox->click();
    EXPECT_TRUE(UserDefaults(defaultsPath).boolForKey(DefaultsKey::enableSync()));
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("launchSyncApp")});
    EXPECT_TRUE(distributed->posted().isEmpty());

    // Set beforehand so that turning sync off has something to reset: the flag must go from true
    // to a stored false.
    defaults->setBool(QStringLiteral("IsSyncAlertDisabled"), true);
    tab->enableSyncCheckbox->click();
    const UserDefaults stored(defaultsPath);
    EXPECT_FALSE(stored.boolForKey(DefaultsKey::enableSync()));
    EXPECT_FALSE(stored.boolForKey(QStringLiteral("IsSyncAlertDisabled")));
    // A missing key would also read as false; a valid object shows that false was written and the
    // key not removed.
    EXPECT_TRUE(stored.objectForKey(QStringLiteral("IsSyncAlertDisabled")).isValid());
    EXPECT_EQ(distributed->posted(), QStringList{DidLogout});
    // Still the one launch from before: turning sync off is announced by the notification, not by
    // a route call.
    EXPECT_EQ(routes->calls.size(), 1);
}

TEST_F(PreferencesTest, CheckBoxesShowTheStoredValuesEachTimeTheTabAppears)
{
    GeneralPreferencesViewController *tab = general();
    EXPECT_FALSE(tab->logoutAtShutdownCheckbox->isChecked());
    // These three changes bypass the tab, so its boxes can learn of them only by reading the state
    // again in viewWillAppear().
    defaults->setBool(GeneralPreferencesViewModel::LogoutAtShutdownKey, true);
    defaults->setBool(DefaultsKey::enableSync(), true);
    LoginItemProxy::enable();
    tab->viewWillAppear();
    EXPECT_TRUE(tab->logoutAtShutdownCheckbox->isChecked());
    EXPECT_TRUE(tab->enableSyncCheckbox->isChecked());
    EXPECT_TRUE(tab->lanchAtLoginCheckbox->isChecked());
}

TEST_F(PreferencesTest, LoginItemBoxShowsTheAutostartStateReadBack)
{
    GeneralPreferencesViewController *tab = general();
    tab->lanchAtLoginCheckbox->click();
    EXPECT_TRUE(tab->lanchAtLoginCheckbox->isChecked());
    EXPECT_TRUE(loginItems->isEnabled(LoginItem::LauncherBundleIdentifier));
    tab->lanchAtLoginCheckbox->click();
    EXPECT_FALSE(tab->lanchAtLoginCheckbox->isChecked());
    EXPECT_FALSE(loginItems->isEnabled(LoginItem::LauncherBundleIdentifier));

    // A system that refuses the login item leaves the box off after the click.
    loginItems->setRefusing(true);
    tab->lanchAtLoginCheckbox->click();
    EXPECT_FALSE(tab->lanchAtLoginCheckbox->isChecked());
    // The recorded call proves that the click did try to enable the item, so the box is off
    // because the state was read back and not because nothing was attempted.
    EXPECT_EQ(loginItems->calls().last(), QStringLiteral("enable ") + LoginItem::LauncherBundleIdentifier);
}

TEST_F(PreferencesTest, VortaTabOnlyForUsersWithALargeFileAccount)
{
    route->showPreferencesWindow();
    PreferencesTabViewController *tabs = route->preferencesWindowController()->contentViewController();
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->vortaTabViewItem(), nullptr);
    EXPECT_EQ(tabs->tabText(0), L10n::preferencesGeneralTitle());

    MCSUsersManager::sharedManager()->setMe(user(true));
    // Shown twice in a row on purpose: the tab must be added once, giving a count of 2 and not 3.
    route->showPreferencesWindow();
    route->showPreferencesWindow();
    ASSERT_NE(tabs->vortaTabViewItem(), nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), L10n::preferencesVortaTitle());

    // Ticking forced TCP stores it at once; the next window starts with it on.
    auto *vorta = qobject_cast<VORTAPreferencesViewController *>(tabs->vortaTabViewItem());
    ASSERT_NE(vorta, nullptr);
    EXPECT_FALSE(vorta->forceTCPCheckBox->isChecked());
    vorta->forceTCPCheckBox->click();
    EXPECT_TRUE(UserDefaults(defaultsPath).boolForKey(DefaultsKey::vortaForceTcp()));
    // Built directly on the same defaults and put in no window, so the test owns it and must
    // delete it.
    std::unique_ptr<VORTAPreferencesViewController> next(VORTAPreferencesViewController::instantiate(*defaults));
    EXPECT_TRUE(next->forceTCPCheckBox->isChecked());

    // Losing the account takes the tab out at the next showing. The vorta pointer is not used from
    // here on, as its tab has left the window.
    MCSUsersManager::sharedManager()->setMe(user(false));
    route->showPreferencesWindow();
    EXPECT_EQ(tabs->vortaTabViewItem(), nullptr);
    EXPECT_EQ(tabs->count(), 1);
}

// All conditions must hold together: a known user who is not a visitor, and a known team with
// object storage. For such a team the second argument of enterprise() decides too: left out or 0
// shows the box, 1 hides it.
TEST_F(PreferencesTest, SyncBoxShowsOnlyForObjectStorageMembers)
{
    const MCSUser member = user(false);
    const MCSUser visitor = user(false, QStringLiteral("visitor"));
    EXPECT_TRUE(GeneralPreferencesViewController::shouldShowEnableSync(member, enterprise(MCSStorageTypeObject)));
    EXPECT_TRUE(GeneralPreferencesViewController::shouldShowEnableSync(member, enterprise(MCSStorageTypeObject, 0)));
    EXPECT_FALSE(GeneralPreferencesViewController::shouldShowEnableSync(member, enterprise(MCSStorageTypeObject, 1)));
    EXPECT_FALSE(GeneralPreferencesViewController::shouldShowEnableSync(visitor, enterprise(MCSStorageTypeObject)));
    EXPECT_FALSE(GeneralPreferencesViewController::shouldShowEnableSync(member, enterprise(MCSStorageTypeBlock)));
    EXPECT_FALSE(GeneralPreferencesViewController::shouldShowEnableSync(member, std::nullopt));
    EXPECT_FALSE(GeneralPreferencesViewController::shouldShowEnableSync(std::nullopt, enterprise(MCSStorageTypeObject)));

    MCSUsersManager::sharedManager()->setMe(member);
    MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise(MCSStorageTypeObject));
    GeneralPreferencesViewController *tab = general();
    tab->viewWillAppear();
    // isHidden() reads the box's own flag, whereas isVisible() would also depend on the window and
    // the tab around it being shown.
    EXPECT_FALSE(tab->enableSyncCheckbox->isHidden());
    MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise(MCSStorageTypeBlock));
    tab->viewWillAppear();
    EXPECT_TRUE(tab->enableSyncCheckbox->isHidden());
}

TEST_F(PreferencesTest, VersionAndLastCheckTexts)
{
    EXPECT_EQ(GeneralPreferencesViewModel::versionText(QStringLiteral("3.4.1"), QStringLiteral("120")),
              QStringLiteral("3.4.1 (120)"));
    // Both parts must be strings: a missing version, or the number 120 in place of the text "120",
    // gives an empty text and not half a version.
    EXPECT_EQ(GeneralPreferencesViewModel::versionText(QVariant(), QStringLiteral("120")), QString());
    EXPECT_EQ(GeneralPreferencesViewModel::versionText(QStringLiteral("3.4.1"), 120), QString());
    EXPECT_EQ(GeneralPreferencesViewModel::lastUpdateCheckDateText(std::nullopt), QString());

    GeneralPreferencesViewController *tab = general();
    // The literals are joined at compile time, so both macros must be string literals; "3.4.1" and
    // "120" would give "3.4.1 (120)".
    EXPECT_EQ(tab->versionLabel->text(), QStringLiteral(FERROW_VERSION " (" FERROW_BUILD_NUMBER ")"));
    EXPECT_EQ(tab->lastUpdateCheckDateLabel->text(), QString());

    // A check records its date; the tab shows it the next time it appears.
    updater->checkForUpdates();
    EXPECT_EQ(informed, QStringList{L10n::preferencesGeneralAlertNoUpdateMessageText()});
    ASSERT_TRUE(updater->lastUpdateCheckDate().has_value());
    EXPECT_EQ(*updater->lastUpdateCheckDate(), clock->now());
    tab->viewWillAppear();
    // The expected text comes from the same formatting function, so the test does not depend on
    // the date format. The next line rules out that both sides are merely empty.
    EXPECT_EQ(tab->lastUpdateCheckDateLabel->text(), GeneralPreferencesViewModel::lastUpdateCheckDateText(clock->now()));
    EXPECT_FALSE(tab->lastUpdateCheckDateLabel->text().isEmpty());
}

// Escape closes the window from wherever the focus is in it, keeping it for the next opening.
TEST_F(PreferencesTest, EscapeClosesTheWindow)
{
    GeneralPreferencesViewController *tab = general();
    PreferencesWindowController *window = route->preferencesWindowController();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    tab->logoutAtShutdownCheckbox->setFocus();
    // The key goes to the check box and not to the window, so it has to find its way up from the
    // focused widget.
    QTest::keyClick(tab->logoutAtShutdownCheckbox, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    route->showPreferencesWindow();
    EXPECT_EQ(route->preferencesWindowController(), window);
    EXPECT_TRUE(window->isVisible());
}

// The check's answer speaks the program's language: both of its texts come from the table.
TEST_F(PreferencesTest, TheUpdateCheckAnswersFromTheStringsTable)
{
    // Uses its own controller because the fixture's callback drops the informative text. Each
    // answer adds two entries, the message first.
    QStringList texts;
    SystemPackageUpdateController checker(
        *defaults, [&](const QString &message, const QString &informative) { texts << message << informative; }, clock);
    checker.checkForUpdates();
    EXPECT_EQ(texts, (QStringList{L10n::preferencesGeneralAlertNoUpdateMessageText(),
                                  L10n::preferencesGeneralAlertNoUpdateInformativeText()}));
    // Both sides above come from L10n, so they would also match if a lookup gave back only its
    // key; the prefix check catches that.
    for (const QString &text : texts)
        EXPECT_FALSE(text.startsWith(QStringLiteral("preferences."))) << text.toStdString();
}

TEST_F(PreferencesTest, CheckForUpdatesClosesTheWindowThenChecks)
{
    route->showPreferencesWindow();
    PreferencesWindowController *window = route->preferencesWindowController();
    ASSERT_TRUE(window->isVisible());
    // The window is already there, so general() only fetches the tab and does not bring the window
    // up again.
    general()->checkForUpdatesButton->click();
    // The check may be requested after the click has returned, hence the wait. By the time the
    // call is recorded the window must be gone.
    ASSERT_TRUE(waitUntil([&] { return !routes->calls.isEmpty(); }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("checkForUpdates")});

    // Closing keeps the window and its tabs for the next opening.
    route->showPreferencesWindow();
    window->close();
    EXPECT_FALSE(window->isVisible());
    route->showPreferencesWindow();
    EXPECT_EQ(route->preferencesWindowController(), window);
}

} // namespace
