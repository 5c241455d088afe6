// The item mail route of the application delegate: paths become the window's items through the
// path mapping, a path that is not on the service refuses the window, one window at a time, and
// the window's outcome becomes the desktop notice.

#include "LaunchTestSupport.h"

#include "support/localization/L10n.h"
#include "support/UserNotificationSender.h"

#include "model/MCSUsersManager.h"

#include "testing/RecordingUserNotifications.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace ferrow::test {
namespace {

// Maps the paths it was told about.
class TablePathMapper : public ItemPathMapper
{
public:
    std::optional<ItemTarget> target(const QString &localPath, const MCSUser &) const override
    {
        const auto it = targets.find(localPath);
        return it == targets.end() ? std::nullopt : std::optional<ItemTarget>(*it);
    }
    std::optional<QString> remotePath(const QString &localFolder, const std::optional<QString> &, const MCSUser &) const override
    {
        if (localFolder == QLatin1String("/media/p") || localFolder.startsWith(QLatin1String("/media/p/")))
            return QStringLiteral("/P") + localFolder.mid(8);
        return std::nullopt;
    }
    QMap<QString, ItemTarget> targets;
};

class FakeItemMailWindow : public ItemMailController
{
    Q_OBJECT
public:
    explicit FakeItemMailWindow(ItemTargets targets)
        : m_targets(std::move(targets))
    {
        setWindow(new QWidget);
    }
    ItemTargets targets() const override { return m_targets; }

private:
    ItemTargets m_targets;
};

class ItemMailRouteTest : public LaunchTest
{
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        AppServices services = m_services.make();
        auto mapper = std::make_shared<TablePathMapper>();
        mapper->targets.insert(QStringLiteral("/media/p/a.txt"), ItemTarget{QUrl::fromLocalFile(QStringLiteral("/media/p/a.txt")),
                                                                            QStringLiteral("/P/a.txt"), false});
        mapper->targets.insert(QStringLiteral("/media/p/Folder"), ItemTarget{QUrl::fromLocalFile(QStringLiteral("/media/p/Folder")),
                                                                             QStringLiteral("/P/Folder/"), true});
        services.itemPaths = mapper;
        services.windows.itemMail = [this](const ItemTargets &targets) {
            m_made.append(targets);
            return new FakeItemMailWindow(targets);
        };
        AppDelegate &delegate = makeDelegate(std::move(services));
        delegate.applicationDidFinishLaunching();
        delegate.authWindowController()->dismiss();
        signInSdkClient();
        rememberDemoLogin();
        MCSUsersManager::sharedManager()->setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}}));
        m_services.trace->calls.clear();
        // The first launch's notice is not the mail's.
        ASSERT_TRUE(runPostedEvents());
        m_notifications->clear();
    }

    AppDelegate &delegate() { return *m_delegate; }
    ItemMailController *window() { return delegate().itemMailWindowController(); }

    std::shared_ptr<RecordingUserNotifications> m_notifications = recordedUserNotifications();
    QList<ItemTargets> m_made;
};

TEST_F(ItemMailRouteTest, EveryPathBecomesAnItemOrTheWindowIsRefused)
{
    delegate().showItemMailWindow({QStringLiteral("/media/p/a.txt"), QStringLiteral("/tmp/elsewhere.txt")});
    EXPECT_TRUE(m_made.isEmpty());
    EXPECT_EQ(window(), nullptr);
    ASSERT_EQ(m_services.alerts->shown.size(), 1u);
    EXPECT_EQ(m_services.alerts->shown.back().messageText, L10n::itemMailAlertNotOnService(QStringLiteral("/tmp/elsewhere.txt")));

    // The file manager's item-mail command takes the same route with all its paths.
    delegate().finderSyncService(2, {QStringLiteral("/media/p/a.txt"), QStringLiteral("/media/p/Folder")});
    ASSERT_EQ(m_made.size(), 1);
    ASSERT_EQ(m_made.front().size(), 2);
    EXPECT_EQ(m_made.front()[0].servicePath, QStringLiteral("/P/a.txt"));
    EXPECT_FALSE(m_made.front()[0].isFolder);
    EXPECT_TRUE(m_made.front()[1].isFolder);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->urls(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/media/p/a.txt")),
                                             QUrl::fromLocalFile(QStringLiteral("/media/p/Folder"))}));
    EXPECT_EQ(window()->relativePaths(), (QStringList{QStringLiteral("/P/a.txt"), QStringLiteral("/P/Folder")}));
    // As the other item windows: up a moment after the route has returned, application-modal.
    EXPECT_FALSE(window()->isWindowVisible());
    ASSERT_TRUE(waitUntil([this] { return window()->isWindowVisible(); }));
    EXPECT_EQ(window()->window()->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(delegate().steps().contains(QStringLiteral("modal start")));

    // One window at a time: later routes bring it forward, whatever they carry.
    delegate().showItemMailWindow({QStringLiteral("/media/p/Folder")});
    delegate().showItemMailWindowForTargets({ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/X/b")), QStringLiteral("/X/b"), false}});
    EXPECT_EQ(m_made.size(), 1);
    EXPECT_EQ(delegate().steps().count(QStringLiteral("showItemMailWindow: to the front")), 2);
}

TEST_F(ItemMailRouteTest, TheWindowsOutcomeBecomesTheNotice)
{
    delegate().showItemMailWindowForTargets({ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/P/a.txt")), QStringLiteral("/P/a.txt"), false}});
    QPointer<ItemMailController> first = window();
    ASSERT_TRUE(first);
    Q_EMIT first->didSendItemMail(41);
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 1; }));
    EXPECT_EQ(m_notifications->delivered().back().title, L10n::itemMailNotifStartSending());
    EXPECT_EQ(m_notifications->delivered().back().informativeText, L10n::itemMailNotifNotifyAfterSending());
    // The push channel's notice of mail 41 takes this one's place.
    EXPECT_EQ(m_notifications->delivered().back().tag, UserNotificationSender::itemMailTag(41));

    // Closed while its post was on the way: the slot is free at once, the controller stays
    // until it is finished, and a failure still reaches the user.
    first->dismiss();
    EXPECT_EQ(window(), nullptr);
    Q_EMIT first->didFailToSendItemMail(QStringLiteral("The service is unavailable."));
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 2; }));
    EXPECT_EQ(m_notifications->delivered().back().title, L10n::itemMailNotifSendFailed());
    EXPECT_EQ(m_notifications->delivered().back().informativeText, QStringLiteral("The service is unavailable."));
    spinFor(std::chrono::milliseconds(50)); // a grace period: the controller is to stay until it is finished
    EXPECT_TRUE(first);
    Q_EMIT first->finished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    delegate().showItemMailWindow({QStringLiteral("/media/p/a.txt")});
    EXPECT_EQ(m_made.size(), 2);
}

TEST_F(ItemMailRouteTest, NoWindowWithoutTheSignedInUser)
{
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
    delegate().showItemMailWindow({QStringLiteral("/media/p/a.txt")});
    EXPECT_TRUE(m_made.isEmpty());
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("window.auth")).size(), 1);
}

} // namespace
} // namespace ferrow::test

#include "ItemMailRouteTest.moc"
