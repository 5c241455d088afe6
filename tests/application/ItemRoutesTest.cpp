// The item-action routes of the application delegate: which window a path gets, who may open
// it, how local paths become service paths, one window per kind (one per item for comments),
// and the modal start after the route has returned.

#include "LaunchTestSupport.h"

#include "application/ModalAlertPresenter.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "testing/ManualClock.h"
#include "testing/RecordingUserNotifications.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>

namespace ferrow::test {
namespace {

// A mount table of two volumes below a folder: "home" is the personal folder "demo-home",
// "proj" the project "demo-Design" (its user names hidden when the test says so).
class FolderMapper : public ItemPathMapper
{
public:
    // The root is the test's temporary folder, and the two volumes lie directly below it as "home"
    // and "proj". Neither has to exist for the path mapping, which compares text only.
    explicit FolderMapper(QString root) : m_root(std::move(root)) {}

    // A path below neither volume has no target, which is how the routes learn that it is not on
    // the service. The folder flag comes from the disk, so a path that does not exist there counts
    // as a file.
    std::optional<ItemTarget> target(const QString &localPath, const MCSUser &) const override
    {
        const auto remote = map(localPath);
        if (!remote)
            return std::nullopt;
        return ItemTarget{QUrl::fromLocalFile(localPath), *remote, QFileInfo(localPath).isDir()};
    }
    // The personal folder itself is a special case: "/" without a prefix, and with one the prefix
    // followed by "/0", so "x" gives "x/0". For other folders the prefix is ignored and the plain
    // mapping applies: "proj/Sub" becomes "/Design/Sub".
    std::optional<QString> remotePath(const QString &folder, const std::optional<QString> &prefix, const MCSUser &) const override
    {
        if (folder == m_root + QStringLiteral("/home"))
            return prefix.value_or(QString()) + (prefix ? QStringLiteral("/0") : QStringLiteral("/"));
        return map(folder);
    }
    // Swaps the local volume folder for its name below "/Volumes/" and keeps the rest:
    // "<root>/proj/Sub/b.txt" becomes "/Volumes/demo-Design/Sub/b.txt".
    std::optional<QString> modelPath(const QString &localPath, const MCSUser &) const override
    {
        for (const auto &[folder, volume] : {std::pair{QStringLiteral("/home"), QStringLiteral("demo-home")},
                                             std::pair{QStringLiteral("/proj"), QStringLiteral("demo-Design")}}) {
            const QString base = m_root + folder;
            // The slash in the prefix test keeps a sibling such as "<root>/homework" from counting
            // as part of "home"; the volume folder itself matches by equality.
            if (localPath == base || localPath.startsWith(base + QLatin1Char('/')))
                return QStringLiteral("/Volumes/") + volume + localPath.mid(base.size());
        }
        return std::nullopt;
    }
    // Only paths in the project have a volume. The personal folder gives nothing, so the hidden
    // user names cannot apply there.
    std::optional<MCSVolume> volume(const QString &localPath, const MCSUser &) const override
    {
        if (!localPath.startsWith(m_root + QStringLiteral("/proj")))
            return std::nullopt;
        return MCSVolume(QJsonObject{{QStringLiteral("name"), QStringLiteral("demo-Design")},
                                     {QStringLiteral("hide_user_name"), hideUserNames}});
    }

    // Read on each call of volume(), so a test can switch it after SetUp has already handed the
    // mapper to the delegate.
    bool hideUserNames = false;

private:
    // Goes through the model path and drops what the service path does not show. A project loses
    // only "demo-": "/Volumes/demo-Design/c.txt" becomes "/Design/c.txt". The personal folder
    // loses its whole name: "/Volumes/demo-home/Docs/a.txt" becomes "/Docs/a.txt".
    std::optional<QString> map(const QString &localPath) const
    {
        const auto model = modelPath(localPath, MCSUser());
        if (!model)
            return std::nullopt;
        QString path = model->mid(int(qstrlen("/Volumes/")));
        // For the personal folder itself the cut starts one past the end of "demo-home"; mid()
        // then returns an empty string and the result is "/".
        if (path.startsWith(QStringLiteral("demo-home")))
            return QStringLiteral("/") + path.mid(int(qstrlen("demo-home/")));
        return QStringLiteral("/") + path.mid(int(qstrlen("demo-")));
    }
    QString m_root;
};

class RecordingItemWindow : public ItemActionController
{
    Q_OBJECT
public:
    RecordingItemWindow(QString kind, QStringList *log) : m_kind(std::move(kind)), m_log(log) { setWindow(new QWidget); }
    void updateViews() override { m_log->append(m_kind + QStringLiteral(".updateViews")); }
    void dispose() override { m_log->append(m_kind + QStringLiteral(".dispose")); }

private:
    QString m_kind;
    QStringList *m_log;
};

// Starts a delegate that is signed in, has real files in both volumes and makes recording windows.
// Tests call a route, then read the delegate's window slots, its steps, the alerts and m_log.
class ItemRoutesTest : public LaunchTest
{
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // The folders come first because opening a file for writing does not create its parents.
        // They have to be real, since the mapper asks the disk whether a path is a folder.
        for (const char *folder : {"home/Docs", "proj/Sub"})
            ASSERT_TRUE(QDir().mkpath(m_dir.path() + QLatin1Char('/') + QLatin1String(folder)));
        for (const char *file : {"home/Docs/a.txt", "proj/Sub/b.txt", "proj/c.txt"}) {
            QFile f(m_dir.path() + QLatin1Char('/') + QLatin1String(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        AppServices services = m_services.make();
        services.itemPaths = m_mapper;
        // With the real presenter in place the recorded list of alerts is bypassed, so tests of
        // that kind look for the message box itself.
        if (showsAlerts())
            services.alerts = std::make_shared<ModalAlertPresenter>();
        // The inner function keeps the kind as a bare pointer, so makers are to be given string
        // literals. It also keeps the fixture, which therefore has to outlive the delegate that
        // holds the services.
        const auto maker = [this](const char *kind) {
            return [this, kind]() -> ItemActionController * {
                m_log.append(QLatin1String(kind) + QStringLiteral(".made"));
                return new RecordingItemWindow(QLatin1String(kind), &m_log);
            };
        };
        services.windows.comment = maker("comment");
        // For windows whose maker receives the target: the log entry carries the service path, for
        // example "metadata.made /Design/Sub/b.txt", so a test can tell which item the window was
        // made for.
        const auto targetMaker = [this](const char *kind) {
            return [this, kind](const ItemTarget &target) -> ItemActionController * {
                m_log.append(QLatin1String(kind) + QStringLiteral(".made ") + target.servicePath);
                return new RecordingItemWindow(QLatin1String(kind), &m_log);
            };
        };
        services.windows.metadata = targetMaker("metadata");
        services.windows.tag = targetMaker("tag");
        services.windows.shareLink = [this](const ItemTargets &targets) -> ItemActionController * {
            m_log.append(QStringLiteral("shareLink.made"));
            m_shareLinkTargets = targets;
            return new RecordingItemWindow(QStringLiteral("shareLink"), &m_log);
        };
        services.windows.directItemMail = maker("directItemMail");
        services.windows.videoStreaming = maker("video");
        AppDelegate &delegate = makeDelegate(std::move(services));
        delegate.applicationDidFinishLaunching();
        // The start with nothing stored brings up the sign-in window. It is closed and the session
        // is set up by hand, so that the routes find a signed-in user instead of asking for one.
        delegate.authWindowController()->dismiss();
        signInSdkClient();
        rememberDemoLogin();
        setRole(QStringLiteral("member"));
        // Set only after the launch, so the start runs on the usual clock, while the delays of the
        // routes pass only when a test advances this one.
        Clock::setShared(m_clock);
        // The first launch's notice is not one of the item windows'.
        ASSERT_TRUE(runPostedEvents());
        m_notifications->clear();
    }
    void TearDown() override
    {
        // The delegate goes first, while the manual clock is still set and m_log still exists.
        // Left to the base class, its windows would outlive the members of this fixture that they
        // point to.
        m_delegate.reset();
        Clock::setShared(nullptr);
        LaunchTest::TearDown();
    }

    // Alerts on screen, as the program shows them, instead of recorded ones.
    virtual bool showsAlerts() const { return false; }

    // Replaces the whole signed-in user, so a test may call it again between routes. The cloud
    // home is the same name that the mapper gives the "home" volume, which makes that folder the
    // user's own.
    void setRole(const QString &role)
    {
        MCSUsersManager::sharedManager()->setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 1},
                                                                    {QStringLiteral("login"), QStringLiteral("demo")},
                                                                    {QStringLiteral("role"), role},
                                                                    {QStringLiteral("cloud_home"), QStringLiteral("demo-home")}}));
    }
    QString path(const char *relative) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(relative); }
    AppDelegate &delegate() { return *m_delegate; }

    // Declared before m_mapper, whose initializer reads the folder's path; members are initialized
    // in the order of declaration.
    QTemporaryDir m_dir;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::shared_ptr<FolderMapper> m_mapper = std::make_shared<FolderMapper>(m_dir.path());
    ItemTargets m_shareLinkTargets;
    std::shared_ptr<RecordingUserNotifications> m_notifications = recordedUserNotifications();
    QStringList m_log;
};

TEST_F(ItemRoutesTest, OneCommentWindowPerItem)
{
    delegate().showCommentWindow(path("proj/c.txt"));
    delegate().showCommentWindow(path("proj/c.txt"));
    ASSERT_EQ(delegate().commentWindowControllers().size(), 1);
    EXPECT_EQ(delegate().commentWindowControllers().front()->relativePath(), QStringLiteral("/Design/c.txt"));
    EXPECT_EQ(delegate().steps().count(QStringLiteral("showCommentWindow: to the front")), 1);

    delegate().showCommentWindow(path("home/Docs/a.txt"));
    // A copy of the list, so that both positions stay valid for the checks after the first window
    // has left the delegate's own list.
    const auto open = delegate().commentWindowControllers();
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(m_log.count(QStringLiteral("comment.made")), 2);
    EXPECT_TRUE(open[0]->isWindowVisible() && open[1]->isWindowVisible());

    open[0]->dismiss();
    ASSERT_EQ(delegate().commentWindowControllers().size(), 1);
    EXPECT_EQ(delegate().commentWindowControllers().front(), open[1]);
}

TEST_F(ItemRoutesTest, CommentsOnHiddenUserNamesAreRefusedToPartnersAndVisitors)
{
    m_mapper->hideUserNames = true;
    struct Case
    {
        const char *role;
        const char *path;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"partner", "proj/c.txt", false},
        {"visitor", "proj/Sub/b.txt", false},
        {"member", "proj/c.txt", true},
        // The personal folder has no project, so no one is refused there.
        {"visitor", "home/Docs/a.txt", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.path);
        setRole(QLatin1String(c.role));
        // Alerts and log entries pile up over the cases, so each case compares with the counts
        // taken just before its route.
        const size_t alerts = m_services.alerts->shown.size();
        const qsizetype made = m_log.count(QStringLiteral("comment.made"));
        delegate().showCommentWindow(path(c.path));
        EXPECT_EQ(m_log.count(QStringLiteral("comment.made")) - made, c.opens ? 1 : 0);
        if (!c.opens) {
            ASSERT_EQ(m_services.alerts->shown.size(), alerts + 1);
            EXPECT_EQ(m_services.alerts->shown.back().messageText, L10n::commentAlertNotPermittedToViewOrSend());
        }
        // Each case is to start with no comment window open, so that a window left from an earlier
        // one cannot be brought forward instead of a new one being made.
        for (const auto &open : delegate().commentWindowControllers())
            open->dismiss();
    }
    // Outside the user's volumes: nothing at all.
    const size_t alerts = m_services.alerts->shown.size();
    delegate().showCommentWindow(QStringLiteral("/tmp/elsewhere.txt"));
    EXPECT_EQ(m_services.alerts->shown.size(), alerts);
    EXPECT_TRUE(delegate().steps().contains(QStringLiteral("showCommentWindow: no volume")));
}

// Runs the same setup with real message boxes. SetUp runs after construction is complete, so its
// call of the virtual function reaches this override.
class ItemRoutesOnScreenTest : public ItemRoutesTest
{
protected:
    bool showsAlerts() const override { return true; }
};

TEST_F(ItemRoutesOnScreenTest, TheNotPermittedAlertAsShown)
{
    m_mapper->hideUserNames = true;
    setRole(QStringLiteral("visitor"));
    delegate().showCommentWindow(path("proj/c.txt"));
    QMessageBox *box = nullptr;
    // The route has to return with the alert still open, as the test itself closes it below. The
    // box is not handed out, so it is searched for among the visible top-level widgets.
    ASSERT_TRUE(waitUntil([&box] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible())
                box = candidate;
        }
        return box != nullptr;
    }));
    EXPECT_EQ(box->text(), L10n::commentAlertNotPermittedToViewOrSend());
    const QString screenshots = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    // The result needs no check of its own: if the folder cannot be made, saving the picture fails
    // and the next expectation reports it.
    QDir().mkpath(screenshots);
    EXPECT_TRUE(box->grab().save(screenshots + QStringLiteral("/routes-not-permitted.png")));
    box->accept();
    EXPECT_TRUE(delegate().commentWindowControllers().isEmpty());
}

TEST_F(ItemRoutesTest, MetadataOrTagsByVolumeWithAModalStartAfterTheRoute)
{
    // The same route serves both kinds: an item in the personal folder fills the tag slot and
    // leaves the metadata slot empty, and one in the project gets the metadata window.
    delegate().showMetadataWindow(path("home/Docs/a.txt"));
    ItemActionController *tag = delegate().tagWindowController();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(delegate().metadataWindowController(), nullptr);
    EXPECT_EQ(tag->relativePath(), QStringLiteral("/Docs/a.txt"));
    // The route has returned and the window is not up yet; a tenth of a second later it is,
    // application-modal.
    EXPECT_FALSE(tag->isWindowVisible());
    // The views are filled in before the window is shown, so the user does not see it empty first.
    EXPECT_TRUE(m_log.contains(QStringLiteral("tag.updateViews")));
    m_clock->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(tag->isWindowVisible());
    EXPECT_EQ(tag->window()->windowModality(), Qt::ApplicationModal);
    tag->dismiss();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate().tagWindowController(), nullptr);

    delegate().showMetadataWindow(path("proj/Sub/b.txt"));
    ItemActionController *metadata = delegate().metadataWindowController();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->relativePath(), QStringLiteral("/Design/Sub/b.txt"));
    // While it is open, another item only brings it forward.
    delegate().showMetadataWindow(path("proj/c.txt"));
    // The clock is not advanced between the two requests, and the single entry shows that the
    // second path neither made a window nor replaced the item of the first.
    EXPECT_EQ(m_log.filter(QStringLiteral("metadata.made")), QStringList{QStringLiteral("metadata.made /Design/Sub/b.txt")});
    metadata->dismiss();
    EXPECT_TRUE(m_log.contains(QStringLiteral("metadata.dispose")));

    // A path the service does not hold is refused with an alert naming it; no window opens.
    const size_t alerts = m_services.alerts->shown.size();
    delegate().showMetadataWindow(QStringLiteral("/tmp/elsewhere.txt"));
    ASSERT_EQ(m_services.alerts->shown.size(), alerts + 1);
    EXPECT_EQ(m_services.alerts->shown.back().messageText, L10n::metadataAlertNotOnService(QStringLiteral("/tmp/elsewhere.txt")));
    EXPECT_EQ(m_log.filter(QStringLiteral("metadata.made")).size(), 1);
    EXPECT_EQ(delegate().metadataWindowController(), nullptr);
}

TEST_F(ItemRoutesTest, ShareLinksTakeEveryPathOrNone)
{
    // A path off the service refuses the window: links for the others would share less than chosen.
    delegate().showShareLinkWindow({path("proj/Sub/b.txt"), QStringLiteral("/tmp/elsewhere.txt")});
    EXPECT_EQ(delegate().shareLinkWindowController(), nullptr);
    EXPECT_FALSE(m_log.contains(QStringLiteral("shareLink.made")));
    // A fatal check, because back() on an empty list is undefined.
    ASSERT_FALSE(m_services.alerts->shown.empty());
    EXPECT_EQ(m_services.alerts->shown.back().messageText, L10n::itemMailAlertNotOnService(QStringLiteral("/tmp/elsewhere.txt")));

    delegate().showShareLinkWindow({path("proj/Sub/b.txt"), path("proj/Sub"), path("home/Docs/a.txt")});
    ItemActionController *window = delegate().shareLinkWindowController();
    ASSERT_NE(window, nullptr);
    // The targets keep the order of the chosen paths, and one window may mix volumes: two items of
    // the project and one of the personal folder.
    ASSERT_EQ(m_shareLinkTargets.size(), 3);
    EXPECT_EQ(m_shareLinkTargets[0].servicePath, QStringLiteral("/Design/Sub/b.txt"));
    EXPECT_FALSE(m_shareLinkTargets[0].isFolder);
    EXPECT_EQ(m_shareLinkTargets[1].servicePath, QStringLiteral("/Design/Sub"));
    EXPECT_TRUE(m_shareLinkTargets[1].isFolder);
    EXPECT_EQ(m_shareLinkTargets[2].servicePath, QStringLiteral("/Docs/a.txt"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("shareLink.updateViews")));
}

TEST_F(ItemRoutesTest, DirectItemMailSuccessBecomesTheNotice)
{
    // This path lies outside both volumes and is still accepted, unlike in the share link route:
    // the mail takes local files, not items of the service.
    delegate().showDirectItemMailWindow({QStringLiteral("/tmp/a.pdf")});
    ItemActionController *window = delegate().directItemMailWindowController();
    ASSERT_NE(window, nullptr);
    // The test emits the window's signal itself, so nothing is sent. The arguments are the files
    // sent, those left out and the mail's number, which ends up in the tag as "item_mail.42".
    Q_EMIT window->didSucceed({QStringLiteral("a.pdf")}, {QStringLiteral("gone.txt")}, 42);
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 1; }));
    // One notice for the mail: the files sent and those left out, tagged so that the service's
    // notice of the same mail takes its place.
    const UserNotification &notice = m_notifications->delivered().back();
    EXPECT_EQ(notice.title, L10n::itemMailNotifSuccessfullyCompleted());
    EXPECT_EQ(notice.informativeText, L10n::itemMailNotifFile() + QStringLiteral("a.pdf\n")
                                          + L10n::directItemMailNotifLeftOut(QStringLiteral("gone.txt")));
    EXPECT_EQ(notice.tag, QStringLiteral("item_mail.42"));
    spinFor(std::chrono::milliseconds(50)); // a grace period: no second notice is to come
    EXPECT_EQ(m_notifications->delivered().size(), 1);
}

TEST_F(ItemRoutesTest, VideoStreamingIsCountedAndKeptToOneWindow)
{
    const MCSItem item(QJsonObject{{QStringLiteral("id"), 5}, {QStringLiteral("name"), QStringLiteral("v.mp4")}});
    delegate().showVideoStreamingWindow(item);
    delegate().showVideoStreamingWindow(item);
    EXPECT_EQ(m_log.count(QStringLiteral("video.made")), 1);
    // Attempts are counted, not windows: the second request adds to the count although it only
    // meets the window already open.
    EXPECT_EQ(m_services.trace->count(QStringLiteral("analytics.event Attempt to start streaming ")), 2);
    ASSERT_NE(delegate().videoStreamingWindowController(), nullptr);
    // The maker for this window takes no arguments, so the item can only have been set by the
    // delegate after the window was made.
    EXPECT_TRUE(delegate().videoStreamingWindowController()->item().has_value());
}

} // namespace
} // namespace ferrow::test

#include "ItemRoutesTest.moc"
