/*
 * Provides the recording services, the fixture and the helpers with which tests launch an
 * application delegate. RecordingServices::make() builds the services around one shared
 * ServiceTrace, to which they append strings in the order of the calls. Their answers come from
 * fields of the RecordingServices object, read through pointers at the time of the call, so a test
 * can change them after the launch, and the object has to outlive the delegate. SetUp() empties
 * the settings and the data folder and writes a host table for the test's own service; TearDown()
 * destroys the delegate, resets the process-wide objects and then checks file permissions.
 */
#include "LaunchTestSupport.h"

#include <QFileInfo>

#include "application/ReachabilityService.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/CredentialTimer.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "login-item/LoginItem.h"
#include "model/DataCrypto.h"
#include "model/MCSUsersManager.h"
#include "project/VolumeHistory.h"
#include "support/AppConfigFile.h"
#include "support/UpdateController.h"

#include "KVTRestClient.h"

#include "TestSupport.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow::test {


// The title identifies the window in the trace: a controller made with "Search" leaves "dismiss:
// Search" there.
TestWindowController::TestWindowController(const QString &title, std::shared_ptr<ServiceTrace> trace)
    : m_trace(std::move(trace))
{
    auto *window = new QWidget;
    window->setWindowTitle(title);
    setWindow(window);
}

void TestWindowController::dismiss()
{
    // The title is read before the base class dismisses the window, so the line does not depend on
    // what is left of the window afterwards.
    m_trace->calls.append(QStringLiteral("dismiss: ") + window()->windowTitle());
    WindowController::dismiss();
}

void TestWindowController::setBehavior(TransferBehavior value)
{
    behavior = value;
}

void TestWindowController::setUploadPaths(const QStringList &paths)
{
    // Only kept; no transfer starts from here.
    uploadPaths = paths;
}

// An open alert's handle: its message changes in place, and a close takes it away unanswered.
class RecordingAlerts::Handle : public AlertPresenter::OpenAlert
{
public:
    // The weak pointer means that a handle does not keep its alert open: once the alert is
    // answered or closed, the methods below do nothing. The owner is a plain pointer and must
    // outlive the handle.
    Handle(RecordingAlerts *owner, std::weak_ptr<Open> open) : m_owner(owner), m_open(std::move(open)) {}
    void setMessageText(const QString &text) override
    {
        // Changes the open alert only. The copy in the owner's shown list keeps the text with
        // which the alert was opened.
        if (const auto open = m_open.lock())
            open->request.messageText = text;
    }
    void close() override
    {
        // While answer() runs a handler, the alert is still alive but already off the list; a
        // close from within that handler then finds nothing to erase.
        if (const auto open = m_open.lock())
            std::erase(m_owner->m_open, open);
    }

private:
    RecordingAlerts *m_owner;
    std::weak_ptr<Open> m_open;
};

// Does not block, despite being modal by name: it returns at once, and the handler runs when the
// test calls answer(). The handle is dropped, which leaves the alert open, because the list in the
// owner holds it.
void RecordingAlerts::runModal(const Request &request, Handler handler)
{
    open(request, std::move(handler));
}

// An alert is noted three times: as a line in the trace, as a request in shown, which answering
// does not remove, and as an entry in m_open, which lasts until it is answered or closed.
std::shared_ptr<AlertPresenter::OpenAlert> RecordingAlerts::open(const Request &request, Handler handler)
{
    m_trace->calls.append(QStringLiteral("alert: ") + request.messageText);
    shown.push_back(request);
    auto open = std::make_shared<Open>(Open{request, std::move(handler)});
    m_open.push_back(open);
    return std::make_shared<Handle>(this, open);
}

// Answers the alert that has been open longest. With A and B opened in that order, the first call
// reaches A's handler and the second B's. With none open the test fails and no handler runs.
void RecordingAlerts::answer(int response, bool suppressed)
{
    ASSERT_FALSE(m_open.empty());
    const std::shared_ptr<Open> open = m_open.front();
    // Taken off the list before the handler runs, since the handler may open another alert and so
    // change the list. The local pointer keeps this alert and its handler alive meanwhile.
    m_open.erase(m_open.begin());
    if (open->handler)
        open->handler(response, suppressed);
}

namespace {

// Base of the services that write to the trace. It shares ownership of the trace, so recording
// works as long as the service itself lives.
class Recorder
{
public:
    explicit Recorder(std::shared_ptr<ServiceTrace> trace) : m_trace(std::move(trace)) {}

protected:
    void record(const QString &call) const { m_trace->calls.append(call); }
    std::shared_ptr<ServiceTrace> m_trace;
};

class RecordingRelay : public RelayExecutor, Recorder
{
public:
    // The pointer leads to a field of RecordingServices. An empty string there lets execute()
    // succeed; any other text makes it fail and is given as the description, so a test can change
    // the outcome between two starts.
    RecordingRelay(std::shared_ptr<ServiceTrace> trace, const QString *failure)
        : Recorder(std::move(trace)), m_failure(failure)
    {
    }
    void terminate() override { record(QStringLiteral("relay.terminate")); }
    void setHost(const QString &host) override { record(QStringLiteral("relay.setHost ") + host); }
    void setSport(const QString &port) override { record(QStringLiteral("relay.setSport ") + port); }
    bool execute() override
    {
        // Recorded before the outcome is decided, so a failed start shows in the trace as well.
        record(QStringLiteral("relay.execute"));
        return m_failure->isEmpty();
    }
    // Stays false even after a successful execute(), so whoever asks sees no running relay.
    bool isRunning() const override { return false; }
    QString failureDescription() const override { return *m_failure; }

private:
    const QString *m_failure;
};

class RecordingVolumes : public VolumeMounter, Recorder
{
public:
    // Both pointers lead into RecordingServices and are read at each call. While the busy flag is
    // set, mounting and unmounting are recorded and both report failure.
    RecordingVolumes(std::shared_ptr<ServiceTrace> trace, const bool *busy, const QStringList *connected)
        : Recorder(std::move(trace)), m_busy(busy), m_connected(connected)
    {
    }
    bool unmountVolumes() override
    {
        record(QStringLiteral("volumes.unmount"));
        return !*m_busy;
    }
    void setAfpSettings(const AFPClientSettings &) override { record(QStringLiteral("volumes.setAfpSettings")); }
    bool mount(const MCSVolume &volume, const QString &securePort) override
    {
        record(QStringLiteral("volumes.mount %1 %2").arg(volume.name().value_or(QString()), securePort));
        return !*m_busy;
    }
    QStringList connectedVolumePaths() const override { return *m_connected; }
    std::optional<QString> localFolder(const QString &path) const override
    {
        // The slash at the end is part of the test: "/Volumes" alone and "/VolumesOld/a" have no
        // local folder.
        if (!path.startsWith(QStringLiteral("/Volumes/")))
            return std::nullopt;
        // Cuts the eight characters of "/Volumes" and keeps the slash after them, so
        // "/Volumes/demo/folder" becomes "/mounted/demo/folder".
        return QStringLiteral("/mounted") + path.mid(int(qstrlen("/Volumes")));
    }

private:
    const bool *m_busy;
    const QStringList *m_connected;
};

// No local path is on the service.
class NoItemPaths : public ItemPathMapper
{
public:
    std::optional<ItemTarget> target(const QString &, const MCSUser &) const override { return std::nullopt; }
};

class RecordingFinder : public FinderBridge, Recorder
{
public:
    using Recorder::Recorder;
    void confirmShowMountedServersOnDesktop() override { record(QStringLiteral("finder.confirmDesktop")); }
    void enableExtension() override { record(QStringLiteral("finder.enableExtension")); }
    void setupWormhole(AppDelegate *) override { record(QStringLiteral("finder.setupWormhole")); }
    void passSettings(const MCSEnterpriseSettings &, const MCSUser &) override { record(QStringLiteral("finder.passSettings")); }
    void resetSettings() override { record(QStringLiteral("finder.resetSettings")); }
    // Only the number of URLs reaches the trace: three of them give "finder.passTargetURLs 3".
    void passTargetURLs(const QList<QUrl> &urls) override { record(QStringLiteral("finder.passTargetURLs %1").arg(urls.size())); }
    void notifyAppLaunchedLater() override { record(QStringLiteral("finder.notifyAppLaunchedLater")); }
};

class RecordingWorkspace : public WorkspaceEvents, Recorder
{
public:
    using Recorder::Recorder;
    void registerObserver(AppDelegate *) override { record(QStringLiteral("workspace.register")); }
};

class RecordingPush : public PushChannel, Recorder
{
public:
    using Recorder::Recorder;
    // Leaves no line, so a test that compares the whole trace does not see this call.
    void setHostSettings(const PusherHostSettings &) override {}
    void setUp(const MCSUser &user) override { record(QStringLiteral("push.setUp ") + user.login().value_or(QString())); }
    void unsubscribe() override { record(QStringLiteral("push.unsubscribe")); }
};

class RecordingGatewayCheck : public GatewayUpdateChecker, Recorder
{
public:
    using Recorder::Recorder;
    void checkForUpdate(const QUrl &host) override { record(QStringLiteral("gateway.check ") + host.toString()); }
};

class RecordingSyncApp : public SyncApplication, Recorder
{
public:
    RecordingSyncApp(std::shared_ptr<ServiceTrace> trace, const RecordingServices *owner)
        : Recorder(std::move(trace)), m_owner(owner)
    {
    }
    bool isRunning() const override { return false; }
    // Read from the owner at each call; an unset value there means that the application has no
    // location.
    std::optional<QString> location() const override { return m_owner->syncAppLocation; }
    // The callback is dropped: the trace shows that opening was asked for, and nothing that waits
    // for the outcome goes on.
    void open(const QString &, const QStringList &, std::function<void(const std::optional<Error> &)>) override
    {
        record(QStringLiteral("syncApp.open"));
    }
    bool isSupported() const override { return true; }

private:
    const RecordingServices *m_owner;
};

// Reports the number that the test has set. Asking leaves no line in the trace, so the code under
// test may ask as often as it likes without changing an expected list.
class RecordingTransfers : public RunningTransfers
{
public:
    explicit RecordingTransfers(const RecordingServices *owner) : m_owner(owner) {}
    int count() const override { return m_owner->runningTransfers; }

private:
    const RecordingServices *m_owner;
};

class RecordingMountUploads : public MountedFolderUploads
{
public:
    explicit RecordingMountUploads(const RecordingServices *owner) : m_owner(owner) {}
    // The answer is given before this call returns, so callers meet it synchronously here.
    void waiting(std::function<void(Waiting)> answer) override { answer(m_owner->mountUploadsWaiting); }

private:
    const RecordingServices *m_owner;
};

class RecordingUrlSchemes : public UrlSchemeRegistrar, Recorder
{
public:
    using Recorder::Recorder;
    // Two schemes, hence the two "urlSchemes.register" lines of a launch, in this order.
    QStringList bundleURLSchemes() const override { return {QStringLiteral("ferrow"), QStringLiteral("ferrow+vorta")}; }
    void registerScheme(const QString &scheme) override { record(QStringLiteral("urlSchemes.register ") + scheme); }
};

class RecordingLargeFiles : public LargeFileStore, Recorder
{
public:
    RecordingLargeFiles(std::shared_ptr<ServiceTrace> trace, const RecordingServices *owner)
        : Recorder(std::move(trace)), m_owner(owner)
    {
    }
    void ping(std::function<void(bool)> completion) override
    {
        record(QStringLiteral("largeFiles.ping"));
        // Completes before ping() returns, with the state the test has set at that moment.
        completion(m_owner->gatewayRunning);
    }
    QString notRunningDescription() const override { return L10n::vortaErrorNotRunning(); }
    void canHandleURL(const QUrl &url, const QString &login, const VORTAUser &,
                      std::function<void(const VORTABootstrap::Result &)> completion) override
    {
        record(QStringLiteral("largeFiles.canHandleURL %1 %2").arg(url.toString(), login));
        // Without a running gateway the answer is the error, whatever link the test has prepared;
        // the prepared result counts only while the gateway runs.
        if (!m_owner->gatewayRunning)
            completion(VORTABootstrapError::vortaNotRunnning);
        else
            completion(m_owner->vortaLink);
    }
    void showVORTAWindow(const VORTAPreparatoryContext &context) override
    {
        // The one target item is written as source for a download and as destination for an
        // upload, and the other field stays empty: downloading item 42 gives "source=42
        // destination=". Passing the texts to a single arg() call fills the markers in one pass,
        // so a "%1" inside a value is not replaced in turn.
        record(QStringLiteral("largeFiles.window %1 %2 source=%3 destination=%4 tcp=%5 %6")
                   .arg(VORTAURL::rawValue(context.actionType()), context.domain(),
                        context.download() ? context.targetItemID() : QString(),
                        context.upload() ? context.targetItemID() : QString(),
                        context.settings().forceTCP ? QStringLiteral("yes") : QStringLiteral("no"), account(context)));
    }
    void showVORTAChooseDestinationWindow(const VORTAPreparatoryContext &context, const QList<QUrl> &fileURLs,
                                          bool hasMyFolder) override
    {
        // Local paths are joined with commas in the order given. A URL that does not name a local
        // file gives an empty entry.
        QStringList files;
        for (const QUrl &url : fileURLs)
            files.append(url.toLocalFile());
        record(QStringLiteral("largeFiles.chooseDestination %1 %2 destination=%3 files=%4 myFolder=%5 %6")
                   .arg(VORTAURL::rawValue(context.actionType()), context.domain(), context.targetItemID(),
                        files.join(QLatin1Char(',')), hasMyFolder ? QStringLiteral("yes") : QStringLiteral("no"),
                        account(context)));
    }

    // The account and peer a context carries; the password only as whether it is there.
    static QString account(const VORTAPreparatoryContext &context)
    {
        const VORTAUser &user = context.user();
        const VORTAServer &server = context.server();
        // Ten values share nine markers: the alternative port and protocol are joined into the
        // last. A peer with IP version 4, address "host", port 1 over udp and port 2 over tcp
        // reads "peer=4 host 1/udp 2/tcp".
        return QStringLiteral("user=%1 password=%2 band=%3/%4 peer=%5 %6 %7/%8 %9")
            .arg(user.username, user.password.isEmpty() ? QStringLiteral("none") : QStringLiteral("set"),
                 QString::number(user.bandrate), QString::number(user.bandwidth), QString::number(server.ipver),
                 server.addr, QString::number(server.port), server.proto,
                 QString::number(server.altPort) + QLatin1Char('/') + server.altProto);
    }

private:
    const RecordingServices *m_owner;
};

class RecordingAnalytics : public UsageAnalytics, Recorder
{
public:
    using Recorder::Recorder;
    void configureMeasurement() override { record(QStringLiteral("analytics.configureMeasurement")); }
    void start() override { record(QStringLiteral("analytics.start")); }
    void trackEvent(const QString &name, const QVariantMap &properties) override
    {
        // Of the properties only ClientVersion is recorded; if it is missing, the line ends after
        // the name and a space. Version 1.2.3 at launch gives "analytics.event Launch 1.2.3", the
        // form the launch test matches.
        record(QStringLiteral("analytics.event %1 %2").arg(name, properties.value(QStringLiteral("ClientVersion")).toString()));
    }
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override
    {
        record(QStringLiteral("analytics.enabled ") + (enabled ? QStringLiteral("true") : QStringLiteral("false")));
        // Kept so that isEnabled() answers with the latest choice; a new object starts out
        // enabled.
        m_enabled = enabled;
    }

private:
    bool m_enabled = true;
};

// What the preferences window reads of the updater: it never checks by itself.
class IdleUpdateController : public UpdateController
{
public:
    void setDelegate(UpdateControllerDelegate *delegate) override { m_delegate = delegate; }
    UpdateControllerDelegate *delegate() const override { return m_delegate; }
    void checkForUpdates() override {}
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }

private:
    UpdateControllerDelegate *m_delegate = nullptr;
};

class RecordingUpdater : public SoftwareUpdater, Recorder
{
public:
    using Recorder::Recorder;
    void start() override { record(QStringLiteral("updater.start")); }
    void checkForUpdates() override { record(QStringLiteral("updater.check")); }
    std::shared_ptr<UpdateController> updateController() const override { return m_controller; }

private:
    // Made once per updater, so repeated calls to updateController() return the same object and a
    // delegate set on it stays.
    std::shared_ptr<UpdateController> m_controller = std::make_shared<IdleUpdateController>();
};

// Holds the volume history in memory: load() returns what the last save() was given. A history
// made with a new backend therefore starts empty, and nothing is written to disk.
class MemoryVolumeHistoryBackend : public VolumeHistoryBackend
{
public:
    void save(const std::vector<MCSVolume> &volumes) override { m_volumes = volumes; }
    std::vector<MCSVolume> load() override { return m_volumes; }

private:
    std::vector<MCSVolume> m_volumes;
};

// One object plays five services, and make() puts it into all five places. They share its volume
// history and its trace, and it lives until the last of them lets go.
class RecordingMisc : public ImageCache, public AppMenus, public RecentProjects, public MigrationFile, public FileUploads,
                      Recorder
{
public:
    RecordingMisc(std::shared_ptr<ServiceTrace> trace, const RecordingServices *owner)
        : Recorder(std::move(trace)), m_owner(owner)
    {
    }
    // Files whose name begins with "missing" are refused.
    QStringList uploadFiles(const QStringList &paths, const QString &parentID) override
    {
        record(QStringLiteral("uploads.uploadFiles ") + paths.join(QLatin1Char(',')) + QStringLiteral(" into ") + parentID);
        QStringList refused;
        for (const QString &path : paths) {
            // Only the last part of the path counts: "/a/missing.txt" is refused as
            // "/a/missing.txt: gone", while "/missing/b.txt" is accepted. The refused files still
            // appear in the line recorded above.
            if (QFileInfo(path).fileName().startsWith(QLatin1String("missing")))
                refused << path + QStringLiteral(": gone");
        }
        return refused;
    }
    void removeAllObjects() override { record(QStringLiteral("imageCache.removeAll")); }
    void attach(AppRoutes *routes) override
    {
        // A null pointer is accepted and leaves no line, so "menus.attach" in the trace stands for
        // routes really being attached.
        if (routes)
            record(QStringLiteral("menus.attach"));
    }
    void setUpTitles() override { record(QStringLiteral("menus.setUpTitles")); }
    bool showTrayIcon() override
    {
        record(QStringLiteral("menus.trayIcon"));
        return m_owner->hasTray;
    }
    bool showMenuWindowWithoutTray() override
    {
        // With a tray there is no need for the window: the call returns false and is not recorded.
        if (m_owner->hasTray)
            return false;
        record(QStringLiteral("menus.menuWindow"));
        return true;
    }
    void showMenuWindow(std::function<void()> onTop) override
    {
        // Writes the same line as the call without a tray, so the trace does not tell the two
        // apart.
        record(QStringLiteral("menus.menuWindow"));
        // An empty function is allowed. A given one runs before this call returns.
        if (onTop)
            onTop();
    }
    bool showTrayNotice(const QString &title, const QString &) override
    {
        // Without a tray the notice is neither shown nor recorded, and false tells the caller so.
        // With one, the title goes into the trace but the text does not.
        if (!m_owner->hasTray)
            return false;
        record(QStringLiteral("menus.trayNotice ") + title);
        return true;
    }
    void installMenuBar(QWidget *) override {}
    void setProjectMenuVisible(bool visible) override
    {
        record(QStringLiteral("menus.projectMenu ") + (visible ? QStringLiteral("shown") : QStringLiteral("hidden")));
    }
    void removeAll() override
    {
        record(QStringLiteral("volumeHistory.removeAll"));
        // Besides being recorded, the history is really emptied, so a later look through history()
        // shows the effect.
        m_history.removeAll();
    }
    VolumeHistory &history() override { return m_history; }
    // Leaves only a line in the trace. A test that needs the file itself has to put another
    // service in its place.
    void save() override { record(QStringLiteral("migration.save")); }
    void remove() override { record(QStringLiteral("migration.remove")); }

private:
    const RecordingServices *m_owner;
    VolumeHistory m_history{VolumeHistory::DefaultMaxCount, std::make_shared<MemoryVolumeHistoryBackend>()};
};

} // namespace

// Builds new services at each call, all writing to the same trace. Many of them keep this object's
// address or that of one of its fields, so it must neither move nor go away while they are in use.
AppServices RecordingServices::make()
{
    AppServices services;
    services.relay = std::make_shared<RecordingRelay>(trace, &relayFailure);
    services.volumes = std::make_shared<RecordingVolumes>(trace, &volumesBusy, &connectedVolumes);
    services.itemPaths = std::make_shared<NoItemPaths>();
    services.finder = std::make_shared<RecordingFinder>(trace);
    services.workspace = std::make_shared<RecordingWorkspace>(trace);
    services.push = std::make_shared<RecordingPush>(trace);
    // The factory captures the trace itself and not this object, and gives a new checker at each
    // call.
    services.makeGatewayUpdateChecker = [trace = trace] { return std::make_shared<RecordingGatewayCheck>(trace); };
    services.syncApp = std::make_shared<RecordingSyncApp>(trace, this);
    auto urls = std::make_shared<RecordingUrlSchemes>(trace);
    services.urlSchemes = urls;
    services.largeFiles = std::make_shared<RecordingLargeFiles>(trace, this);
    services.analytics = std::make_shared<RecordingAnalytics>(trace);
    services.makeUpdater = [trace = trace] { return std::make_shared<RecordingUpdater>(trace); };
    // Held once and assigned to five services below, so that, for example, the menus and the
    // volume history are the same object.
    auto misc = std::make_shared<RecordingMisc>(trace, this);
    services.imageCache = misc;
    services.menus = misc;
    services.volumeHistory = misc;
    services.migration = misc;
    services.uploads = misc;
    services.transfers = std::make_shared<RecordingTransfers>(this);
    services.mountUploads = std::make_shared<RecordingMountUploads>(this);
    // Not made anew like the others: alerts shown during one launch are still listed after the
    // next.
    services.alerts = alerts;
    services.quitApplication = [trace = trace] { trace->calls.append(QStringLiteral("app.quit")); };
    // Records the call and then creates the actual sign-in window controller, so tests can ask
    // whether its window is visible. The chooser and the search below get bare test windows
    // instead.
    services.windows.auth = [trace = trace](const QString &hostname, AuthenticateWindowControllerDelegate *delegate) {
        trace->calls.append(QStringLiteral("window.auth ") + hostname);
        return AuthenticateWindowController::instantiate(hostname, delegate);
    };
    services.windows.chooseItem = [trace = trace] { return new TestWindowController(QStringLiteral("Chooser"), trace); };
    services.windows.search = [trace = trace] { return new TestWindowController(QStringLiteral("Search"), trace); };
    return services;
}

void useHostTableFor(const dev::ScopedDevService &service)
{
    // Plain http, since the entry describes the test's own service. The last two values reappear
    // in the trace as "relay.setHost localhost:18548" and "relay.setSport 10548".
    const QJsonObject entry{
        {QStringLiteral("scheme"), QStringLiteral("http")},
        {QStringLiteral("host"), service.host()},
        {QStringLiteral("client_id"), service.clientId()},
        {QStringLiteral("client_secret"), service.clientSecret()},
        {QStringLiteral("allow_invalid_ssl_certificate"), false},
        {QStringLiteral("stone_host_port"), QStringLiteral("localhost:18548")},
        {QStringLiteral("stone_sport"), QStringLiteral("10548")},
    };
    const QJsonObject table{{service.host(), entry}};
    // The table is one JSON object keyed by host, encrypted as a whole before it is written to the
    // file.
    const auto sealed = DataCrypto::dataWithAES256Encrypt(QJsonDocument(table).toJson());
    ASSERT_TRUE(sealed.has_value());
    // Each test process has a home of its own.
    const QString path = QDir::homePath() + QStringLiteral("/hosts.dat");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*sealed);
    // Closing writes out what is still buffered, so the file is complete before the environment
    // points to it.
    file.close();
    // These variables name the table and the host to use, so they have to be set before a delegate
    // is launched.
    qputenv("FERROW_HOSTS_FILE", QFile::encodeName(path));
    qputenv("FERROW_DEV_HOST", service.host().toUtf8());
}

bool runPostedEvents()
{
    // Posted events of one thread run in the order they were posted: once this one has run,
    // every earlier one has too.
    auto reached = std::make_shared<bool>(false);
    // The flag is shared with the queued call and not captured by reference: if the wait gives up,
    // the call may still run after this function has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([reached] { return *reached; });
}

std::shared_ptr<RecordingUserNotifications> recordedUserNotifications()
{
    // One recorder serves the whole process. Each call empties it and installs it again, so a
    // pointer obtained earlier leads to the same object and loses its notices too.
    static const auto notifications = std::make_shared<RecordingUserNotifications>();
    notifications->clear();
    UserNotifications::setShared(notifications);
    return notifications;
}

void LaunchTest::SetUp()
{
    // Whatever test of the program comes first, the one notice sender records.
    recordedUserNotifications();
    // Each test is a user of its own: what an earlier test of the process stored in the settings
    // or left among the user's data is gone.
    UserDefaults &defaults = UserDefaults::standard();
    // The keys are copied first, because the loop removes entries from the very store they were
    // listed from.
    const QStringList stored = defaults.dictionaryRepresentation().keys();
    for (const QString &key : stored)
        defaults.removeObject(key);
    defaults.synchronize();
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // Has to come before the removal: an empty path means the current directory to QDir, and that
    // would be deleted with all it contains.
    ASSERT_FALSE(dataHome.isEmpty());
    ASSERT_TRUE(QDir(dataHome).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(dataHome));

    // A runtime folder of this test's own, so that what the program leaves there is this test's.
    const QString runtime = QDir::homePath() + QStringLiteral("/XDG_RUNTIME_DIR");
    QDir().mkpath(runtime);
    // Narrowed explicitly to the owner, because the mode of a new folder depends on the process's
    // umask. The tear-down looks for entries open to others in this folder too.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Installed before any delegate exists, so that the secrets read during a launch come from the
    // test's own keychain.
    Keychain::shared().setBackend(m_keychain);
    LoginItems::setShared(m_loginItems);
    // The login item registers the launcher beside the program.
    const QString programFolder = QDir::homePath() + QStringLiteral("/program");
    QDir().mkpath(programFolder);
    QFile launcher(programFolder + QLatin1Char('/') + LoginItem::LauncherProgramName);
    // An executable script without a command is enough, as the tests look at the registration and
    // not at what the launcher does.
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("#!/bin/sh\n");
    launcher.close();
    launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner);
    LoginItemProxy::setMainBundlePath(programFolder);
    DistributedNotificationCenter::setDefaultCenter(m_distributed);
    useHostTableFor(m_service);
}

void LaunchTest::TearDown()
{
    // The delegate goes first: it observes the users manager, and the resets below would otherwise
    // still reach it.
    m_delegate.reset();
    // The timer and the objects reset after it belong to the process, not to the test; left alone,
    // they would carry a running timer or a signed-in user into the next test.
    CredentialTimer::shared().cancel();
    ReachabilityService::shared().stop();
    kvt::KVTRestClient::sharedClient().logout();
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    // As a new run would: the next test's table (its own service's host) is read afresh.
    AppConfigFile::forgetTable();
    // Brings pending lines to disk before the permissions of the log files are read below.
    log::flushAll();

    // Settings, logs, caches, containers, the lock and the socket: all of it is the user's only.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        EXPECT_EQ(entriesOpenToOthers(qEnvironmentVariable(variable)), QStringList()) << variable;
}

// Uses a new set of recording services, while the trace goes on from where it stood; a test with a
// second launch clears it if it wants to count from zero.
AppDelegate &LaunchTest::makeDelegate()
{
    return makeDelegate(m_services.make());
}

AppDelegate &LaunchTest::makeDelegate(AppServices services, bool startLogging)
{
    // Destroys the old delegate before the new one is built. Assigning alone would construct the
    // new one first, and for a moment two would live side by side. References returned earlier are
    // invalid from here on.
    m_delegate.reset();
    m_delegate = std::make_unique<AppDelegate>(std::move(services), startLogging);
    return *m_delegate;
}

// Stores the name and password for a later launch to find. On its own this leads to the sign-in
// window; resuming a session also takes the credential that signInSdkClient() leaves.
void LaunchTest::rememberDemoLogin()
{
    UserSecretInfo::save(m_service.demoLogin(), m_service.demoPassword());
}

// Goes through a full launch to leave both halves of a stored sign-in, the credential and the
// remembered login. The launch that follows is then a later one, with the login item already
// registered, and its trace starts empty.
void LaunchTest::storeDemoSignIn()
{
    makeDelegate().applicationDidFinishLaunching();
    signInSdkClient();
    rememberDemoLogin();
    destroyDelegate();
    m_services.trace->calls.clear();
}

bool LaunchTest::loginItemRegistered() const
{
    // Asks through the status object and not the fixture's recorder, so the answer also holds in a
    // test that has installed other login items.
    return MCSLoginItemStatus().registered();
}

// Needs a launch before it, which gives the client its settings. Returns once the service has
// answered, because the callers go straight on to use the credential.
void LaunchTest::signInSdkClient()
{
    bool done = false;
    kvt::KVTAuthParameter parameter(m_service.demoLogin(), m_service.demoPassword());
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter, [&done](const kvt::KVTOAuthCredential &) { done = true; },
        [&done](const Error &error) {
            // An error marks the test as failed and also ends the wait, so the cause is reported
            // at once and not as a wait that ran out.
            ADD_FAILURE() << error.debugDescription().toStdString();
            done = true;
        });
    ASSERT_TRUE(waitUntil([&done] { return done; }));
}

} // namespace ferrow::test
