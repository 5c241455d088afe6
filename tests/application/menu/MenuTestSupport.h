/*
 * Gives the menu tests a recording application delegate, builders for enterprises and volumes, and
 * a fixture that swaps the process-wide services for ones of the test's own. A menu under test
 * receives the FakeRoutes, reads the sign-in state from it and leaves one line of text there for
 * each route it takes. The account comes from the shared users manager, which the fixture clears
 * before and after each test. Tests set the state, play the opening with open() or trigger an
 * action, then compare the records.
 */
#pragma once

#include "support/AppRoutes.h"
#include "model/MCSUsersManager.h"
#include "project/VolumeHistory.h"

#include "core/DistributedNotificationCenter.h"
#include "core/LoginItems.h"
#include "core/UrlOpener.h"
#include "core/UserDefaults.h"
#include "testing/RecordingDistributedNotificationCenter.h"
#include "testing/RecordingLoginItems.h"
#include "testing/RecordingUrlOpener.h"
#include "ui/Alert.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace ferrow::test {

// The application delegate as the menus see it: a sign-in switch and a record of the routes
// taken.
class FakeRoutes : public AppRoutes
{
public:
    // The history is kept in the defaults passed in, which MenuFixture opens in the test's own
    // scratch folder.
    explicit FakeRoutes(UserDefaults &defaults)
        : history(VolumeHistory::DefaultMaxCount, std::make_shared<VolumeHistory::UserDefaultsBackend>(defaults))
    {
    }

    bool signedIn = false;
    // Reset it to play a program without an environment, where signing in has no host to go to.
    std::optional<QString> hostname = QStringLiteral("localhost:18080");
    bool analyticsEnabled = true;
    // Entries are the method's name, followed by its arguments if it has some. Tests compare them
    // whole, so a change of format here has to be made in their expectations too.
    QStringList calls;
    QList<Alert> alerts;
    VolumeHistory history;

    bool isSignedIn() const override { return signedIn; }
    std::optional<QString> environmentHostname() const override { return hostname; }
    void showAuthWindow(const QString &host) override { calls << QStringLiteral("showAuthWindow ") + host; }
    void logout() override { calls << QStringLiteral("logout"); }
    void signOut() override { calls << QStringLiteral("signOut"); }
    void showPreferencesWindow() override { calls << QStringLiteral("showPreferencesWindow"); }
    void showProjectsWindow() override { calls << QStringLiteral("showProjectsWindow"); }
    void showSearchWindow() override { calls << QStringLiteral("showSearchWindow"); }
    void showDeliveringDirectFileWindow() override { calls << QStringLiteral("showDeliveringDirectFileWindow"); }
    void showDownloadListWindow() override { calls << QStringLiteral("showDownloadListWindow"); }
    void showUploadListWindow() override { calls << QStringLiteral("showUploadListWindow"); }
    void uploadFiles(const QStringList &paths, const QString &parentID) override
    {
        // Two files for parent 5 are recorded as "uploadFiles:/a,/b>5"; this entry uses ":" and
        // ">" where the others use a blank.
        calls << QStringLiteral("uploadFiles:") + paths.join(QLatin1Char(',')) + QLatin1Char('>') + parentID;
    }
    void showChooseDownloadItemWindow() override { calls << QStringLiteral("showChooseDownloadItemWindow"); }
    void showChooseUploadFolderWindow(const QStringList &paths) override
    {
        calls << QStringLiteral("showChooseUploadFolderWindow ") + paths.join(u',');
    }
    void showItemMailWindow(const QStringList &paths) override { calls << QStringLiteral("showItemMailWindow ") + paths.join(u','); }
    void showItemMailWindowForTargets(const ItemTargets &targets) override
    {
        calls << QStringLiteral("showItemMailWindowForTargets ") + servicePaths(targets);
    }
    // The targets' service paths, a folder's with a trailing "/".
    static QString servicePaths(const ItemTargets &targets)
    {
        // A file "/x/a.mp4" and a folder "/x/b" give "/x/a.mp4,/x/b/", so the record keeps what
        // kind each target was.
        QStringList paths;
        for (const ItemTarget &target : targets)
            paths << target.servicePath + (target.isFolder ? QStringLiteral("/") : QString());
        return paths.join(u',');
    }
    void showDirectItemMailWindow(const QStringList &paths) override
    {
        calls << QStringLiteral("showDirectItemMailWindow ") + paths.join(u',');
    }
    void showShareLinkWindow(const QStringList &paths) override { calls << QStringLiteral("showShareLinkWindow ") + paths.join(u','); }
    void showShareLinkWindowForTargets(const ItemTargets &targets) override
    {
        calls << QStringLiteral("showShareLinkWindowForTargets ") + servicePaths(targets);
    }
    void showVideoStreamingWindow(const MCSItem &item) override
    {
        // An item without a display name leaves an entry that ends in the blank.
        calls << QStringLiteral("showVideoStreamingWindow ") + item.displayName().value_or(QString());
    }
    void showCommentWindow(const QString &path) override { calls << QStringLiteral("showCommentWindow ") + path; }
    void showMetadataWindow(const QString &path) override { calls << QStringLiteral("showMetadataWindow ") + path; }
    void showMetadataWindowForTarget(const ItemTarget &target) override
    {
        // The local path comes first and the service path second, so a test sees both halves of
        // the target.
        calls << QStringLiteral("showMetadataWindowForTarget ") + target.url.toLocalFile() + QLatin1Char(' ') + target.servicePath;
    }
    void openProject(const MCSVolume &volume) override
    {
        calls << QStringLiteral("openProject ") + volume.name().value_or(QString());
        // Opening a project also enters it in the history, so menus built afterwards list it as
        // recent.
        history.add(volume);
    }
    VolumeHistory &volumeHistory() override { return history; }
    // Alerts are kept whole and not shown, so no dialog holds up a test and its text and style can
    // be compared.
    void presentAlert(const Alert &alert) override { alerts << alert; }
    void checkForUpdates() override { calls << QStringLiteral("checkForUpdates"); }
    void launchSyncApp() override { calls << QStringLiteral("launchSyncApp"); }
    void terminate() override { calls << QStringLiteral("terminate"); }
    void quit() override { calls << QStringLiteral("quit"); }
    bool isAnalyticsEnabled() const override { return analyticsEnabled; }
    void setAnalyticsEnabled(bool enabled) override { analyticsEnabled = enabled; }
};

inline MCSEnterprise enterprise(const QString &storageType, std::optional<int> ferrowType = std::nullopt,
                                const QJsonObject &extra = {})
{
    // The storage type is inserted after the extra fields and so replaces one given there. Without
    // ferrowType the key is left out, which is a different input from a type of 0.
    QJsonObject json = extra;
    json.insert(QStringLiteral("storage_type"), storageType);
    if (ferrowType)
        json.insert(QStringLiteral("ferrow_type"), *ferrowType);
    return MCSEnterprise(json);
}

inline MCSVolume volume(const QString &name, std::optional<int> id, std::optional<int> type = std::nullopt)
{
    // Both name fields get the same text; id and type are written only when given, so a test can
    // also have a volume that lacks them.
    QJsonObject json{{QStringLiteral("name"), name}, {QStringLiteral("name_without_prefix"), name}};
    if (id)
        json.insert(QStringLiteral("id"), *id);
    if (type)
        json.insert(QStringLiteral("volume_type"), *type);
    return MCSVolume(json);
}

// Each test gets its own standard defaults, a clean users manager and recording stand-ins for
// the URL opener, the login items and the distributed notifications.
class MenuFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The running test's name is part of the folder, as in
        // "menus-KeysAfterClosingChangeNothing", so differently named tests do not read each
        // other's defaults.
        defaultsPath = scratchDir(QStringLiteral("menus-") + QString::fromLatin1(
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            + QStringLiteral("/standard.ini");
        defaults = std::make_shared<UserDefaults>(defaultsPath);
        // The standard defaults and those behind the routes' history are one object, so menus and
        // history see the same values.
        UserDefaults::setStandard(defaults);
        routes = std::make_unique<FakeRoutes>(*defaults);
        UrlOpener::setShared(urlOpener);
        LoginItems::setShared(loginItems);
        DistributedNotificationCenter::setDefaultCenter(distributed);
        MCSUsersManager::sharedManager()->setMe(std::nullopt);
        MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    }

    void TearDown() override
    {
        // The users manager and the shared slots outlive the test; left as they are, they would
        // hand this test's account and recorders to the next one.
        MCSUsersManager::sharedManager()->setMe(std::nullopt);
        MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
        // The routes go while the defaults behind their history are still there; the fixture's own
        // pointer keeps those alive even after the standard slot is emptied.
        routes.reset();
        UserDefaults::setStandard(nullptr);
        UrlOpener::setShared(nullptr);
        LoginItems::setShared(nullptr);
        DistributedNotificationCenter::setDefaultCenter(nullptr);
    }

    // Plays the opening of a menu, as the desktop does before it shows it.
    static void open(QMenu *menu) { Q_EMIT menu->aboutToShow(); }

    void signIn(const std::optional<MCSEnterprise> &enterprise)
    {
        // Only the sign-in switch and the enterprise are set; the manager's user stays as it was.
        // Passing nullopt plays a user who is signed in without an enterprise. Inside this method
        // the parameter hides the enterprise() builder.
        routes->signedIn = true;
        MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise);
    }

    QString defaultsPath;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<FakeRoutes> routes;
    // The recorders are shared with the global slots, so the test can still read what the code
    // under test sent there. GoogleTest makes a new fixture for each test, so each starts with
    // empty records.
    std::shared_ptr<RecordingUrlOpener> urlOpener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<RecordingLoginItems> loginItems = std::make_shared<RecordingLoginItems>();
    std::shared_ptr<RecordingDistributedNotificationCenter> distributed =
        std::make_shared<RecordingDistributedNotificationCenter>();
};

} // namespace ferrow::test
