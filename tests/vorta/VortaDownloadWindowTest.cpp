// The download window offscreen: what it shows at each step of a download, its one folder
// panel, its switch to the transfer view and its cancels; and whole downloads from a link
// through the local service's staging, push channel, gateway and helper jobs.

#include "VortaPushRig.h"
#include "VortaTestSupport.h"
#include "VortaWindowHost.h"
#include "vorta/Redux/Middleware/VORTADownloadMiddleware.h"
#include "vorta/infra/VORTATransportMonitor.h"
#include "vorta/ui/download/VORTADownloadWindowController.h"

#include "browsing/ui/ThumbnailImageView.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include "GeneratedContent.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <httplib.h>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// Drives the real controller by hand-made actions, with the environment replaced by recorders.
// Dispatching changes the state at once, while follow-up work waits in the rig's queue until
// drain(); the checks placed before and after each drain tell the two apart.
TEST(DownloadWindowTest, ShowsEachStepAndCancelsWhatItShows)
{
    // The recorders are shared pointers captured by value, so the callbacks kept in the store's
    // environment hold them alive for as long as they may run.
    auto resolutions = std::make_shared<std::vector<std::function<void(const QJsonValue &)>>>();
    auto log = std::make_shared<QStringList>();
    VORTADownloadMiddleware::Environment environment;
    // The success callback is stored and not called, which leaves the download in its resolving
    // step until the test answers. The failure callback is dropped.
    environment.resolvePath = [resolutions](const QString &, const QString &, double, std::function<void(const QJsonValue &)> success,
                                            std::function<void(const Error &)>) { resolutions->push_back(std::move(success)); };
    environment.cancelResolution = [log](const QString &itemID, const QString &) { *log << QStringLiteral("cancel resolution ") + itemID; };
    // The entry is written when the thunk runs, not when it is made, so the log shows that the
    // cancel was really carried out.
    environment.cancelTransport = [log](const VORTAContext &) {
        return Thunk{QStringLiteral("cancelTransport"), [log](const Dispatch &, const GetState &) { *log << QStringLiteral("cancel transports"); }};
    };
    // No step of this test waits for an answer from this address: the staging reply and the
    // progress records are all supplied by the test.
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), environment);
    // The store has its state before any window opens.
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    const VORTAPreparatoryContext prepContext(downloadContext());

    const QUrl folder = QUrl::fromLocalFile(scratchDir(QStringLiteral("vorta-window")));
    const auto panel = std::make_shared<FakePanel>();
    // The local variable named log does not hide the namespace here, because a name followed by ::
    // is looked up among namespaces and types only.
    log::ScopedLogCapture capture;
    // Declared after the rig, the controller is destroyed before it, so the store it points to
    // outlives the window.
    std::unique_ptr<VORTADownloadWindowController> controller(
        VORTADownloadWindowController::instantiate({&rig.store(), prepContext, {}, rig.main->services()}, panel));
    controller->showWindow();
    EXPECT_EQ(controller->window()->windowTitle(), L10n::vortaFastDownload());
    // Each state it is given is logged, the first one as the initial one.
    for (const char *line : {"[VORTADownloadWindowController] downloadStateDidChange",
                             "[VORTADownloadWindowController] state.downloadPreparatoryState.state: initial",
                             "[VORTADownloadWindowController] initial"}) {
        EXPECT_TRUE(capture.logger().hasMessage(log::Info, QString::fromLatin1(line))) << line;
    }

    rig.store().dispatch(VORTADownloadPreparatoryStateAction::RequestCopyToVORTA{prepContext});
    // The resolver is reached through the queue, so its callback is there to be answered only
    // after this drain.
    rig.queue.drain();
    EXPECT_EQ(controller->loadingMessageLabel()->text(), L10n::vortaMessageDownloadResolvingPath());
    EXPECT_TRUE(controller->loadingCancelButton()->isEnabled());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-resolving"));

    ASSERT_EQ(resolutions->size(), 1u);
    // The answer has the two fields the staging reply needs, the staged path and the file's name.
    // It moves the window on to waiting for the service's go-ahead.
    resolutions->front()(QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/vorta-alice/501/stage-7f3a")},
                                     {QStringLiteral("name"), QStringLiteral("report.mov")}});
    rig.queue.drain();
    EXPECT_EQ(controller->loadingMessageLabel()->text(), L10n::vortaMessageDownloadPreparing());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-waiting"));

    // The service's go-ahead: one panel, even when it is said twice.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{
        {QStringLiteral("enable_download"), 7, QStringLiteral("501"), QString()}});
    // Cancel goes off as soon as the event arrives, before the panel is up.
    EXPECT_FALSE(controller->loadingCancelButton()->isEnabled());
    // An unrelated action publishes the state again between the event and the drain. It must not
    // open the panel by itself, nor lead to two of them once the queue runs.
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    EXPECT_EQ(panel->openings, 0);
    rig.queue.drain();
    EXPECT_EQ(panel->openings, 1);
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{
        {QStringLiteral("enable_download"), 7, QStringLiteral("501"), QString()}});
    rig.queue.drain();
    EXPECT_EQ(panel->openings, 1);
    // Runs the folder choice only: the transport's own start stays queued.
    panel->answer(true, {folder});
    // Read before any drain: the panel's answer reaches the store directly.
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("selectedDownloadFolderURL"));

    // The transfer as the monitor reports it.
    const VORTAContext context(folder, prepContext, {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
    // Dispatched by hand in place of the start that is still queued. The window switches views
    // within this call, which is why the check needs no drain.
    rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
    EXPECT_TRUE(controller->showsTransportView());
    VORTATransportInfo info;
    info.status = QStringLiteral("comm_transferring");
    info.transportStatus = VORTATransportStatus::commTransferring;
    // 1536 * 1024 of 3 * 1024 * 1024 bytes is exactly half, so the sizes and the percent of 50
    // tell the same story and the label reads "1.5 MB / 3 MB".
    info.size = 3 * 1024 * 1024;
    info.transportedSize = 1536 * 1024;
    info.percent = 50;
    rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{info, context});
    EXPECT_EQ(controller->transportMessageLabel()->text(),
              L10n::vortaMessageDownloadDownloading(QStringLiteral("report.mov"), folder.fileName()));
    EXPECT_EQ(controller->transportProgressLabel()->text(), QStringLiteral("1.5 MB / 3 MB"));
    // The widget counts in tenths of a percent, so 50 percent is a value of 500.
    EXPECT_EQ(controller->transportProgressIndicator()->value(), 500);
    EXPECT_TRUE(controller->transportCancelButton()->isEnabled());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-downloading"));

    // The click puts the window in its cancelling look at once, with the button disabled and the
    // counts cleared. The cancel itself is queued, so the log is compared only after the drain
    // below.
    controller->transportCancelButton()->click();
    EXPECT_EQ(controller->transportMessageLabel()->text(), L10n::vortaMessageDownloadCancelling(QStringLiteral("report.mov")));
    EXPECT_FALSE(controller->transportCancelButton()->isEnabled());
    EXPECT_TRUE(controller->transportProgressLabel()->text().isEmpty());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-cancelling"));
    rig.queue.drain();
    // One entry in the whole log: the staging had already been answered, so there was no
    // resolution left to cancel.
    EXPECT_EQ(*log, QStringList{QStringLiteral("cancel transports")});
    EXPECT_TRUE(capture.logger().hasMessage(
        log::Info, QStringLiteral("[VORTADownloadWindowController] state.downloadPreparatoryState.state: selectedDownloadFolderURL")));
    controller->dismiss();
    EXPECT_TRUE(capture.logger().hasMessage(log::Info, QStringLiteral("[VORTAWindowController] dismiss window controller.")));
}

// Covers the title-bar close while the staging request is still open, which has to cancel that
// request and bring the download back to its initial state.
TEST(DownloadWindowTest, ClosingWhileStagingCancelsTheStaging)
{
    auto log = std::make_shared<QStringList>();
    VORTADownloadMiddleware::Environment environment;
    // Neither callback is kept or called, so the staging stays unanswered for the whole test.
    environment.resolvePath = [](const QString &, const QString &, double, std::function<void(const QJsonValue &)>,
                                 std::function<void(const Error &)>) {};
    environment.cancelResolution = [log](const QString &itemID, const QString &) { *log << QStringLiteral("cancel resolution ") + itemID; };
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), environment);
    // The store has its state before any window opens.
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    const VORTAPreparatoryContext prepContext(downloadContext());
    std::unique_ptr<VORTADownloadWindowController> controller(
        VORTADownloadWindowController::instantiate({&rig.store(), prepContext, {}, rig.main->services()},
                                                   std::make_shared<FakePanel>()));
    controller->showWindow();
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::RequestCopyToVORTA{prepContext});
    // The close event is handled inside this call, so the cancel is in the log before the queue is
    // drained. The return to the initial state is checked after the drain.
    controller->window()->close();
    EXPECT_EQ(*log, QStringList{QStringLiteral("cancel resolution 501")});
    rig.queue.drain();
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("initial"));
}


// ---------------------------------------------------------------------------------------------
// Whole downloads from a link.

// The delegate's side of the store with the real download window.
using DownloadWindowHost = TransferWindowHost<VORTADownloadWindowController, VORTAWindow::download>;

// The demo's large file, smaller: the same recipe of fixed pseudo-random bytes.
constexpr qint64 LargeFileSize = 24 * 1024 * 1024 + 17;
// The id opens the download, and the name is used to find both the saved file and the stored
// checksum. Both have to match the document that the fixture merges into the service.
const QString LargeFileID = QStringLiteral("120");
const QString LargeFileName = QStringLiteral("Survey footage.mov");

// Joins a real window to a local service: the host opens and dismisses windows for the store, the
// store rig owns the store, its queue and its clock, and the push rig carries the service's events
// to that store. Tests open a link, answer the panel and then drive the rig until a condition
// holds.
class DownloadFromLinkTest : public GatewayFixture
{
protected:
    // Adds to the base fixture's options instead of replacing them. The large file is merged
    // before the service starts, so it is there for the first request.
    dev::ScopedDevService::Options devServiceOptions() override
    {
        auto options = GatewayFixture::devServiceOptions();
        options.beforeStart = [](dev::DevService &service) {
            service.state().merge(dev::GeneratedContent::largeFileDocument(LargeFileSize));
        };
        return options;
    }
    void SetUp() override
    {
        // The base fixture comes first, since the service, the gateway and the signed-in user used
        // below belong to it.
        GatewayFixture::SetUp();
        m_folder = scratchDir(QStringLiteral("vorta-download-link"));
        m_host->helperURL = helperURL();
        // The staging request goes through the signed-in user's client of the service.
        VORTADownloadMiddleware::Environment environment;
        // The lambda reads m_push when it is called, not when it is made. It has to, because the
        // store rig takes the environment first and the push rig needs that rig's store. No
        // staging may be requested until both exist.
        environment.resolvePath = [this](const QString &itemID, const QString &username, double timeout,
                                         std::function<void(const QJsonValue &)> success, std::function<void(const Error &)> failure) {
            m_push->rest.resolveVortaDownloadPathWithItemID(itemID, username, timeout, std::move(success), std::move(failure));
        };
        environment.cancelResolution = [this](const QString &itemID, const QString &username) {
            m_push->rest.cancelResolveVortaDownloadPathWithItemID(itemID, username);
        };
        m_rig = std::make_unique<StoreRig>(gateway().baseUrl(), environment, m_host);
        m_push = std::make_unique<PushRig>(devService(), me(), std::make_shared<RigPusherAppStore>(store()));
        // The go-ahead comes over the push channel, so no test may start a download before the
        // subscription stands.
        ASSERT_TRUE(m_push->subscribed);
    }
    void TearDown() override
    {
        // A download that ran to its end has already dismissed its window. One left open by a test
        // is deleted here, while the store it uses still exists.
        if (m_host->controller)
            delete m_host->controller.data();
        // The push rig holds a wrapper around the store, so it has to go before the rig that owns
        // the store.
        m_push.reset();
        m_rig.reset();
        // Objects given to deleteLater() are not destroyed by an ordinary pass over posted events
        // outside an event loop, so that event type is asked for by name before the base fixture
        // is taken down.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GatewayFixture::TearDown();
    }

    AppStore &store() { return m_rig->store(); }
    const VORTADownloadState &download() { return m_rig->state().vortaDownloadState; }
    QString preparatoryState() { return download().preparatoryState.stateName(); }
    // Returns whether the condition was met within the given number of steps, and the result may
    // not be ignored by accident. The default source location is taken at the call, so it points
    // to the test's own line. A condition that stays false uses up the steps, which is how tests
    // let time pass on purpose; they discard the result with a cast.
    [[nodiscard]] bool drive(const std::function<bool()> &done, int steps = StoreRig::UntilDone,
                             std::source_location where = std::source_location::current())
    {
        return m_rig->drive(done, steps, where);
    }

    // Opens the window as an accepted link for the large file does, and waits for the panel.
    void openFromLink()
    {
        const MCSUser user = me();
        ASSERT_TRUE(user.vortaUser() && user.vortaServer());
        // The settings file lies beside the chosen folder, not in it, so entries() does not count
        // it. It carries the folder's name: a folder "x" gets "defaults-x.ini" next to it.
        UserDefaults defaults(m_folder + QStringLiteral("/../defaults-") + QFileInfo(m_folder).fileName() + QStringLiteral(".ini"));
        store().dispatch(AppStateAction::ShowVORTAWindow{
            &store(), VORTAPreparatoryContext(VORTADownloadPreparatoryContext::make(LargeFileID, QStringLiteral("localhost"),
                                                                                   *user.vortaUser(), *user.vortaServer(), defaults))});
        ASSERT_TRUE(m_host->controller);
        // Moves the rig's clock, not real time, so work due within 300 ms of opening has its turn
        // before the test goes on.
        m_rig->advance(300ms);
    }
    QStringList commands() { return gatewayCommands(); }
    // Lists files only, sorted by name. A space sorts before a dot, so "Survey footage 2.mov"
    // comes ahead of "Survey footage.mov".
    QStringList entries() { return QDir(m_folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

    QString m_folder;
    // Made with the fixture object, because SetUp sets its helper URL before the store rig takes a
    // share of it.
    std::shared_ptr<DownloadWindowHost> m_host = std::make_shared<DownloadWindowHost>();
    std::unique_ptr<StoreRig> m_rig;
    std::unique_ptr<PushRig> m_push;
};

// Follows one download from link to dismissal, then checks the disk, the notice, the store and the
// gateway's command list.
TEST_F(DownloadFromLinkTest, TheLargeFileArrivesUnderAFreeNameAndTheWindowCloses)
{
    // A file with the same name is already in the folder, which forces the download to find a free
    // name and leave this one in place.
    QFile older(m_folder + QLatin1Char('/') + LargeFileName);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older take");
    older.close();

    openFromLink();
    EXPECT_EQ(m_host->controller->loadingMessageLabel()->text(), L10n::vortaMessageDownloadResolvingPath());
    // The service stages the file, then says so on the push channel: one panel, for one folder.
    ASSERT_TRUE(drive([&] { return m_host->panel->openings > 0; })) << preparatoryState().toStdString();
    EXPECT_EQ(m_host->panel->lastSettings, makeOpenPanel(VORTAURL::ActionType::download));
    ASSERT_TRUE(download().preparatoryState.vortaPath);
    const QString stagedPath = download().preparatoryState.vortaPath->path;
    EXPECT_EQ(download().preparatoryState.vortaPath->name, LargeFileName);
    // The staged path does not end in the file's name, so the name on disk has to come from the
    // separate field of the staging reply.
    EXPECT_FALSE(stagedPath.endsWith(LargeFileName)) << stagedPath.toStdString();

    // Set before the panel is answered, since the answer is what starts the transfer. The value is
    // half the file here and a twentieth in the cancelling test, which has to catch the transfer
    // midway.
    gateway().setPacing(LargeFileSize / 2);
    m_host->panel->answer(true, {QUrl::fromLocalFile(m_folder)});
    // The controller is tested first because the window may go away while the rig is being driven.
    ASSERT_TRUE(drive([&] { return m_host->controller && m_host->controller->showsTransportView(); }));
    EXPECT_EQ(m_host->controller->thumbnailImageView()->itemID(), LargeFileID);
    ASSERT_TRUE(drive([&] { return m_host->dismissed == 1; })) << preparatoryState().toStdString();

    EXPECT_EQ(entries(), (QStringList{QStringLiteral("Survey footage 2.mov"), LargeFileName}));
    // The checksum proves that the content arrived whole, and the size check below it expects 24 *
    // 1024 * 1024 + 17 = 25,165,841 bytes.
    EXPECT_EQ(QString::fromLatin1(fileSha1(m_folder + QStringLiteral("/Survey footage 2.mov"))),
              storedSha1(QStringLiteral("100"), LargeFileName));
    EXPECT_EQ(QFileInfo(m_folder + QStringLiteral("/Survey footage 2.mov")).size(), LargeFileSize);
    ASSERT_EQ(m_rig->notices.size(), 1u);
    EXPECT_EQ(m_rig->notices[0].title, L10n::vortaNotifyDownloadSucceeded());
    // The notice names the file as it was saved, beside the one that was there.
    EXPECT_EQ(m_rig->notices[0].informativeText, QStringLiteral("Survey footage 2.mov"));
    EXPECT_TRUE(m_host->alerts.isEmpty());
    EXPECT_EQ(preparatoryState(), QStringLiteral("initial"));
    EXPECT_FALSE(download().operationState);
    // The helper job removed the staged copy.
    EXPECT_EQ(peer().objectCount(), 0);
    // A single command for the whole download: removing the staged copy did not go through the
    // gateway.
    EXPECT_EQ(commands(), QStringList{QStringLiteral("file_receive_direct")});
}

// Checks the order and the timing of a cancel: first suspend_all, then 3 s on the rig's clock,
// then cancel_all, and only then the window's end.
TEST_F(DownloadFromLinkTest, CancellingWhileTransferringSuspendsThenCancelsAndClosesTheWindow)
{
    openFromLink();
    ASSERT_TRUE(drive([&] { return m_host->panel->openings > 0; }));
    gateway().setPacing(LargeFileSize / 20);
    m_host->panel->answer(true, {QUrl::fromLocalFile(m_folder)});
    // Waiting for the first bytes makes sure that a real transfer is running and that Cancel is
    // enabled. Each optional is tested before it is read, as the operation and its record appear
    // at different times.
    ASSERT_TRUE(drive([&] {
        const auto &operation = download().operationState;
        return operation && operation->transportInfo && operation->transportInfo->transportedSize > 0;
    }));
    ASSERT_TRUE(m_host->controller->transportCancelButton()->isEnabled());
    // Capturing starts right before the click, so the awaited line can only come from this cancel.
    log::ScopedLogCapture capture;
    m_host->controller->transportCancelButton()->click();
    // Without moving the clock: the cancel's wait starts once the suspend is answered, which
    // the program logs as it starts the wait.
    ASSERT_TRUE(waitUntil([&] {
        // Draining inside the condition lets the answer to the suspend be processed as it comes
        // in, without starting the 3 s early.
        m_rig->queue.drain();
        return capture.logger().contains(QStringLiteral("cancelTransport() suspendTransfer: "));
    }));
    m_rig->queue.drain();
    EXPECT_EQ(commands(), (QStringList{QStringLiteral("file_receive_direct"), QStringLiteral("suspend_all")}));
    EXPECT_EQ(m_host->controller->transportMessageLabel()->text(), L10n::vortaMessageDownloadCancelling(LargeFileName));
    // The cancel waits 3 s on the clock after the suspend.
    m_rig->advance(2900ms);
    spinFor(50ms); // a grace period: an early command has no sign
    EXPECT_EQ(commands(), (QStringList{QStringLiteral("file_receive_direct"), QStringLiteral("suspend_all")}));
    // 2900 ms and these 100 ms make the full 3 s, so the wait is pinned from both sides: no
    // cancel_all just before it ends, and one after.
    m_rig->advance(100ms);
    ASSERT_TRUE(drive([&] { return m_host->dismissed == 1; }));
    EXPECT_EQ(commands(), (QStringList{QStringLiteral("file_receive_direct"), QStringLiteral("suspend_all"), QStringLiteral("cancel_all")}));
    // A cancel that the user asked for is neither a success nor a failure, so no notice and no
    // alert may appear.
    EXPECT_TRUE(m_rig->notices.empty()) << (m_rig->notices.empty() ? std::string() : (m_rig->notices[0].title + QLatin1Char('|') + m_rig->notices[0].informativeText).toStdString());
    EXPECT_TRUE(m_host->alerts.isEmpty());
    // Polling has to end with the download, or the monitor would go on asking about a transfer
    // that is gone.
    EXPECT_FALSE(download().transportMonitor->isPolling());
    EXPECT_EQ(preparatoryState(), QStringLiteral("initial"));
}

TEST_F(DownloadFromLinkTest, CancellingWhileTheServiceStagesClosesTheWindow)
{
    // The staging answers late: the window is closed from its title bar meanwhile.
    devService().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/vorta/download_path/.*")).after(2s));
    openFromLink();
    // Makes sure that the close below meets an unanswered staging request; in a later state it
    // would take another path.
    ASSERT_EQ(preparatoryState(), QStringLiteral("requestingCopyToVORTA"));
    m_host->controller->window()->close();
    ASSERT_TRUE(drive([&] { return m_host->dismissed == 1; }));
    EXPECT_EQ(preparatoryState(), QStringLiteral("initial"));
    // The folder must not be asked for once the download has been given up.
    EXPECT_EQ(m_host->panel->openings, 0);
    EXPECT_TRUE(m_host->alerts.isEmpty());
}

// What the service may get wrong: each ends the download with one failure alert, and nothing
// reaches the chosen folder or what lies beside it.
TEST_F(DownloadFromLinkTest, AServiceThatFailsEndsWithOneAlertAndTouchesNothingLocal)
{
    // Placed next to the chosen folder under a name built from it. The "../" name in the cases
    // below, joined to that folder, leads exactly to this file, so a name used as it comes would
    // overwrite it.
    const QString canary = QFileInfo(m_folder).dir().filePath(QStringLiteral("canary-") + QFileInfo(m_folder).fileName());
    QFile file(canary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("canary");
    file.close();
    const QString canaryName = QFileInfo(canary).fileName();
    // Builds a well-formed answer with status 200, so what has to be refused is the content of its
    // path or name and not the reply as such.
    const auto hostile = [](const QString &path, const QString &name) {
        return dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/vorta/download_path/.*"))
            .respondWithJson(200, QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}});
    };
    // A case changes either the staging reply, through a fault, or the push event, through its
    // controls. The last one has no fault: its staging goes through and the error comes with the
    // event.
    const struct
    {
        const char *what;
        std::optional<dev::Fault> fault;
        QJsonObject eventControls;
    } cases[] = {
        {"a refused staging", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/vorta/download_path/.*")).respondWith(500), {}},
        {"a hostile name", hostile(QStringLiteral("/vorta/x/120/stage-1"), QStringLiteral("../") + canaryName), {}},
        {"a hostile path", hostile(QStringLiteral("/vorta/x/120/.."), LargeFileName), {}},
        {"an event with an error", std::nullopt, {{QStringLiteral("error"), QStringLiteral("copy_failed")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Faults stay until they are cleared, so the one from the previous case has to go before
        // the next is set.
        devService().faults().clear();
        if (c.fault)
            devService().faults().add(*c.fault);
        httplib::Client client("127.0.0.1", devService().port());
        // Posted in every case, with an empty object where the event is to be left alone.
        ASSERT_EQ(client.Post("/dev/vorta/enable_event", QJsonDocument(c.eventControls).toJson().toStdString(), "application/json")->status, 200);
        // The host's count runs on over all the cases, so each one is measured against its own
        // starting value.
        const int dismissed = m_host->dismissed;
        m_host->alerts.clear();
        m_host->alertReasons.clear();
        m_host->pendingAlerts.clear();
        openFromLink();
        ASSERT_TRUE(drive([&] { return !m_host->alerts.isEmpty(); }));
        // A few more steps prove that no second alert comes: nothing to wait for.
        static_cast<void>(drive([] { return false; }, 30));
        EXPECT_EQ(m_host->alerts, QStringList{L10n::vortaNotifyDownloadFailed()});
        // Below the heading, what happened: the file was not staged, and the service's reason.
        ASSERT_EQ(m_host->alertReasons.size(), 1);
        // The expected text is built with an empty reason, which leaves the fixed beginning;
        // whatever reason the service gave may follow it.
        EXPECT_TRUE(m_host->alertReasons.front().startsWith(L10n::vortaFailureNotStaged(QString())))
            << m_host->alertReasons.front().toStdString();
        EXPECT_EQ(m_host->panel->openings, 0);
        // The user answers the alert: the window goes.
        for (const auto &answer : std::exchange(m_host->pendingAlerts, {}))
            answer();
        // The window waits for the user: it is dismissed once, and only the answer to the alert
        // brings that about.
        EXPECT_EQ(m_host->dismissed, dismissed + 1);
        EXPECT_EQ(preparatoryState(), QStringLiteral("initial"));
    }
    // Checked after all the cases, so the folder must have stayed empty through every one of them.
    EXPECT_TRUE(entries().isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("canary"));
}

// The go-ahead counts only for the item on show. The first round sends an event for item 202 while
// the window waits for 120, the second sends none at all, and both must leave the window waiting.
TEST_F(DownloadFromLinkTest, EventsForAnotherItemOrNoneLeaveTheWindowWaiting)
{
    for (const QJsonObject &controls : {QJsonObject{{QStringLiteral("jid"), QStringLiteral("202")}},
                                        QJsonObject{{QStringLiteral("withhold"), true}}}) {
        httplib::Client client("127.0.0.1", devService().port());
        ASSERT_EQ(client.Post("/dev/vorta/enable_event", QJsonDocument(controls).toJson().toStdString(), "application/json")->status, 200);
        openFromLink();
        // Reaching this state shows that the staging request was answered, so the window is now
        // held up by the event alone.
        ASSERT_TRUE(drive([&] { return preparatoryState() == QStringLiteral("waitingEnableDownloadingEvent"); }));
        // Long enough for the staging and its event, which must not come: nothing to wait for.
        static_cast<void>(drive([] { return false; }, 100));
        EXPECT_EQ(preparatoryState(), QStringLiteral("waitingEnableDownloadingEvent"));
        EXPECT_EQ(m_host->controller->loadingMessageLabel()->text(), L10n::vortaMessageDownloadPreparing());
        EXPECT_EQ(m_host->panel->openings, 0);
        // Ends each round as a user would. The next round opens a new window, so the old
        // controller has to be gone first.
        m_host->controller->loadingCancelButton()->click();
        ASSERT_TRUE(drive([&] { return !m_host->controller; }));
    }
}

// Removing the staged copy is cleaning up after the file has been saved, so its failure must not
// turn a finished download into a failed one.
TEST_F(DownloadFromLinkTest, AFailedRemoveJobStillFinishesTheDownload)
{
    // The connection is dropped for each POST to the job address, so the helper gets no reply at
    // all rather than an error status.
    devService().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/job")).dropConnection());
    openFromLink();
    ASSERT_TRUE(drive([&] { return m_host->panel->openings > 0; }));
    m_host->panel->answer(true, {QUrl::fromLocalFile(m_folder)});
    ASSERT_TRUE(drive([&] { return m_host->dismissed == 1; }));
    // With no older file in the folder, the download keeps its own name. The notice and the empty
    // alert list below show that the user is told of one finished download and of no failure.
    EXPECT_EQ(entries(), QStringList{LargeFileName});
    EXPECT_EQ(m_rig->notices.size(), 1u);
    EXPECT_TRUE(m_host->alerts.isEmpty());
}

} // namespace
} // namespace ferrow::test
