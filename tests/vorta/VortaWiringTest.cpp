// The program's wiring of the large-file transfer: the delegate makes the store while it is
// constructed, holds the windows the store opens, shows its alerts, and the push channel's
// large-file events reach the store.

#include "app/VortaWiring.h"
#include "application/AppDelegate.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/infra/VORTAStagedDownloads.h"

#include "support/localization/L10n.h"

#include "TestSupport.h"
#include "VortaTestSupport.h"

#include "vorta/request/VORTAClientAPI.h"
#include "vorta/ui/download/VORTADownloadWindowController.h"
#include "vorta/ui/upload/VORTAUploadWindowController.h"

#include "testing/ManualClock.h"

#include "model/MCSUsersManager.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// An empty widget is enough for the tests that only ask whether a window exists and is visible.
class TestWindow : public WindowController
{
public:
    TestWindow() { setWindow(new QWidget); }
};

// Handlers are kept, not run: an alert stays unanswered until the test calls its handler, so a
// test can look at the state while the alert is still open.
class RecordingAlerts : public AlertPresenter
{
public:
    void runModal(const Request &request, Handler handler) override
    {
        messages << request.messageText;
        informative << request.informativeText;
        handlers.push_back(std::move(handler));
    }
    QStringList messages;
    QStringList informative;
    std::vector<Handler> handlers;
};

// A delegate of the program's store and large-file wiring, with windows and alerts recorded.
struct DelegateRig
{
    // With `programWindows`, the program's own upload and download windows.
    explicit DelegateRig(bool programWindows = false)
    {
        AppServices services = AppServices::withStandIns();
        standard = std::make_unique<AppServices>(AppServices::standard());
        services.makeAppMain = standard->makeAppMain;
        services.largeFiles = standard->largeFiles;
        services.alerts = alerts;
        // The maker captures `this`, so the rig has to stay at one address for as long as its
        // delegate lives. Each call leaves one entry in `dependencies`, which is how tests count
        // the upload windows made.
        services.windows.vortaUpload = [this](const VORTAWindowDependency &dependency) {
            dependencies.push_back(dependency);
            return new TestWindow;
        };
        // This replaces the recording maker, so with program windows `dependencies` stays empty
        // and a test has to ask the delegate for its window instead.
        if (programWindows) {
            services.windows.vortaUpload = standard->windows.vortaUpload;
            services.windows.vortaDownload = standard->windows.vortaDownload;
        }
        delegate = std::make_unique<AppDelegate>(std::move(services), false);
    }
    ~DelegateRig()
    {
        // The delegate goes first, while everything it was given still exists. Left to the
        // members' own order, `dependencies` would be destroyed before the delegate, since it is
        // declared after it.
        delegate.reset();
        standard.reset();
    }

    // The cast yields null unless appMain() is an AppMainStore, which holds here because the
    // constructor takes makeAppMain from the standard services.
    AppStore &store() { return dynamic_cast<AppMainStore *>(delegate->appMain())->store(); }

    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::unique_ptr<AppServices> standard;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<VORTAWindowDependency> dependencies;
};

class VortaWiringTest : public ::testing::Test
{
protected:
    AppStore &store() { return m_rig.store(); }

    DelegateRig m_rig;
    // These references name the rig's own members, so they must be declared after `m_rig` and show
    // its current state, not a copy.
    std::shared_ptr<RecordingAlerts> &m_alerts = m_rig.alerts;
    std::unique_ptr<AppDelegate> &m_delegate = m_rig.delegate;
    std::vector<VORTAWindowDependency> &m_dependencies = m_rig.dependencies;
};

VORTAUploadPreparatoryContext uploadContext()
{
    return {QStringLiteral("localhost"), QStringLiteral("104"), {QStringLiteral("u"), QStringLiteral("p"), 1, 2}, {}, {}};
}

TEST_F(VortaWiringTest, TheStoreOpensAndClosesTheDelegatesWindows)
{
    // store() dereferences appMain(), so this has to be a fatal check before the first dispatch.
    ASSERT_TRUE(m_delegate->appMain());
    store().dispatch(AppStateAction::ShowVORTAWindow{&store(), VORTAPreparatoryContext(uploadContext())});
    ASSERT_EQ(m_dependencies.size(), 1u);
    EXPECT_EQ(m_dependencies[0].appStore, &store());
    EXPECT_EQ(m_dependencies[0].prepContext->targetItemID(), QStringLiteral("104"));
    // A QPointer turns null when the controller is deleted, which lets the check after closing
    // accept either outcome: already deleted, or still alive but hidden.
    QPointer<WindowController> controller = m_delegate->largeFileWindowController(VORTAWindow::upload);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isWindowVisible());

    // Shown again while loaded: the same window.
    store().dispatch(AppStateAction::ShowVORTAWindow{&store(), VORTAPreparatoryContext(uploadContext())});
    EXPECT_EQ(m_dependencies.size(), 1u);

    store().dispatch(AppStateAction::CloseVORTAWindow{});
    EXPECT_FALSE(m_delegate->largeFileWindowController(VORTAWindow::upload));
    EXPECT_TRUE(!controller || !controller->isWindowVisible());

    // No maker, no window: the delegate holds nothing.
    store().dispatch(AppStateAction::ShowVORTAWindow{&store(), VORTAPreparatoryContext(VORTADownloadPreparatoryContext{})});
    EXPECT_FALSE(m_delegate->largeFileWindowController(VORTAWindow::download));
}

// A plain TEST, not the fixture: the fixture would build its delegate before the body runs, and
// the leftovers must be on disk before the delegate starts.
TEST(VortaStartWiringTest, TheProgramsStartFinishesWhatAKilledRunLeftOfItsDownloads)
{
    // What a run killed during two downloads left: one file received in full, one partial.
    const QString received = scratchDir(QStringLiteral("vorta-start-received"));
    const QString partial = scratchDir(QStringLiteral("vorta-start-partial"));
    // A failed ASSERT inside the lambda leaves only the lambda, so the test body goes on after it.
    const auto stage = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    stage(received + QStringLiteral("/stage-1"), "received");
    stage(partial + QStringLiteral("/stage-2"), "half");
    const VORTAStagedDownloads records(VORTAStagedDownloads::defaultDirectory());
    const VORTAContext whole(QUrl::fromLocalFile(received), VORTAPreparatoryContext(downloadContext()),
                             {QStringLiteral("/vorta/u/501/stage-1"), QStringLiteral("report.mov")});
    const VORTAContext half(QUrl::fromLocalFile(partial), VORTAPreparatoryContext(downloadContext()),
                            {QStringLiteral("/vorta/u/502/stage-2"), QStringLiteral("notes.mov")});
    // The records tell the two downloads apart. `whole` is marked received with 8 bytes, the
    // length of "received" as staged above, while `half` never gets a received() call and so
    // counts as interrupted.
    records.receiving(whole);
    records.received(whole.id(), 8);
    records.receiving(half);

    DelegateRig rig;
    // The interrupted download is the one that raises an alert, so the wait ends on it. The fatal
    // check also guarantees that handlers.front() exists at the end.
    ASSERT_TRUE(waitUntil([&] { return !rig.alerts->messages.isEmpty(); }));
    // The full file has moved from its staged name stage-1 to its real name report.mov, and the
    // partial stage-2 is gone. Neither record remains, so a later start has nothing to repeat.
    EXPECT_EQ(QDir(received).entryList(QDir::Files), QStringList{QStringLiteral("report.mov")});
    EXPECT_TRUE(QDir(partial).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(rig.alerts->messages, QStringList{L10n::vortaNotifyDownloadFailed()});
    EXPECT_TRUE(records.records().empty());
    rig.alerts->handlers.front()(0, false);
}

TEST_F(VortaWiringTest, ThePushChannelsLargeFileEventsReachTheStore)
{
    // The push side holds the slot, not a store, so it can be made first. AppMainStore then
    // receives the same slot, and from that point the events arrive in its store.
    auto slot = std::make_shared<AppStoreSlot>();
    StorePusherAppStore push(slot);
    // Before the store exists the events are only logged.
    push.showAlertDialogFailedUploading();
    EXPECT_TRUE(m_alerts->messages.isEmpty());

    AppMainStore main(*m_delegate, slot);
    push.receivedEnableDownloadingEvent({QStringLiteral("enable"), 1, QStringLiteral("501"), QString()});
    EXPECT_EQ(main.store().state()->vortaDownloadState.preparatoryState.stateName(), QStringLiteral("receivedEnableDownloadingEvent"));
    push.receivedFinishUploadingEvent({QStringLiteral("finish"), 1, QStringLiteral("a.mov"), QStringLiteral("f-1"), QString()});
    push.showAlertDialogFailedUploading();
    // Exactly one alert in all: the call made before the store existed was not kept and replayed
    // later.
    EXPECT_EQ(m_alerts->messages, QStringList{L10n::vortaNotifyUploadFailed()});
    EXPECT_EQ(m_alerts->informative, QStringList{L10n::vortaFailureFinishUnreadable()});
    // Answered while `main` is still alive, since the alert came through its store.
    m_alerts->handlers.front()(0, false);
}

// Links reach the real gateway client and bootstrap, and open the window through the store.
class VortaLinkWiringTest : public GatewayFixture
{
protected:
    void SetUp() override
    {
        // The shared client and the signed-in user are in place before the rig is built, so the
        // delegate finds both from its first moment.
        GatewayFixture::SetUp();
        VORTAClientAPI::setShared(clientFor(gateway().baseUrl(), Clock::shared()));
        MCSUsersManager::sharedManager()->setMe(me());
        m_rig = std::make_unique<DelegateRig>();
    }
    void TearDown() override
    {
        // Undone in reverse: the delegate is destroyed while the client and user it works with are
        // still set, and the gateway goes last.
        m_rig.reset();
        MCSUsersManager::sharedManager()->setMe(std::nullopt);
        VORTAClientAPI::setShared(nullptr);
        GatewayFixture::TearDown();
    }

    // Hands the link over and lets the gateway answer and the store open its window.
    void open(const QString &link)
    {
        // Counts are taken before the link is handed over, so only a new alert or window ends the
        // wait. New windows are seen through `dependencies`, so open() suits a rig with the
        // recording maker. Tests with program windows call handleVortaURL themselves.
        const int alerts = int(m_rig->alerts->messages.size());
        const size_t windows = m_rig->dependencies.size();
        m_rig->delegate->handleVortaURL(QUrl(link), QStringLiteral("localhost"));
        // A failure here returns from open() alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return m_rig->alerts->messages.size() > alerts || m_rig->dependencies.size() > windows; }))
            << "the link led to neither a window nor an alert";
    }
    // A running total for the gateway's lifetime: compare a count from before a step with one from
    // after it to learn whether that step sent a ping.
    int pings() { return gateway().log().count(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/0")); }

    std::unique_ptr<DelegateRig> m_rig;
};

TEST_F(VortaLinkWiringTest, AnAcceptedLinkOpensTheUploadWindowForItsFolder)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("ferrow+vorta://demo@localhost/folders/104?action=upload")));
    ASSERT_EQ(m_rig->dependencies.size(), 1u);
    const VORTAWindowDependency &window = m_rig->dependencies.front();
    ASSERT_TRUE(window.prepContext && window.prepContext->upload());
    EXPECT_EQ(window.prepContext->upload()->destinationFolderID, QStringLiteral("104"));
    EXPECT_EQ(window.prepContext->domain(), QStringLiteral("localhost"));
    // The link names demo, yet the window works as demo-vorta: the link's user is not the name the
    // transfer uses.
    EXPECT_EQ(window.prepContext->user().username, QStringLiteral("demo-vorta"));
    EXPECT_TRUE(window.fileURLs.isEmpty());
    EXPECT_TRUE(m_rig->alerts->messages.isEmpty());
}

TEST_F(VortaLinkWiringTest, TheProgramsUploadWindowAsksForFilesInAFileDialogOnTheWindow)
{
    const std::shared_ptr<Clock> previousClock = Clock::shared();
    auto clock = std::make_shared<ManualClock>();
    // The shared clock is swapped only while the rig is built. The window is made after the old
    // clock is back, so it has to get the manual clock through the rig for the advance() calls
    // below to move it.
    Clock::setShared(clock);
    m_rig.reset();
    m_rig = std::make_unique<DelegateRig>(true);
    Clock::setShared(previousClock);

    m_rig->delegate->handleVortaURL(QUrl(QStringLiteral("ferrow+vorta://demo@localhost/folders/104?action=upload")),
                                    QStringLiteral("localhost"));
    ASSERT_TRUE(waitUntil([&] { return m_rig->delegate->largeFileWindowController(VORTAWindow::upload) != nullptr; }));
    auto *controller = qobject_cast<VORTAUploadWindowController *>(m_rig->delegate->largeFileWindowController(VORTAWindow::upload));
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isWindowVisible());

    // The manual clock stands still until told to move, so this passes any delay of up to 300 ms
    // before the dialog opens.
    clock->advance(300ms);
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Looked up afresh on each poll, since the dialog may not exist yet. findChild searches
        // the window's descendants only, so a dialog without this window as its parent would not
        // be found.
        dialog = controller->window()->findChild<QFileDialog *>();
        return dialog && dialog->isVisible();
    }));
    // Window modal blocks the upload window but not the rest of the program, and ExistingFiles
    // lets the user choose several files at once.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), L10n::vortaUpload());

    // Cancelled, the window goes half a second later and the delegate forgets it.
    const int timers = clock->activeTimerCount();
    dialog->reject();
    // The closing goes on the clock once the window has taken the cancel in.
    ASSERT_TRUE(waitUntil([&] { return clock->activeTimerCount() > timers; }));
    // The order matters. A 500 ms timer started after this advance would be due 500 ms beyond
    // where the clock then stands, and as nothing moves it again the window would never close.
    clock->advance(500ms);
    EXPECT_TRUE(waitUntil([&] { return m_rig->delegate->largeFileWindowController(VORTAWindow::upload) == nullptr; }));
}

TEST_F(VortaLinkWiringTest, ADownloadLinkOpensTheProgramsDownloadWindow)
{
    m_rig.reset();
    // The fixture's rig has the recording upload maker and no download window, so this test needs
    // a rig with the program's own.
    m_rig = std::make_unique<DelegateRig>(true);
    m_rig->delegate->handleVortaURL(QUrl(QStringLiteral("ferrow+vorta://demo@localhost/files/202?action=download")),
                                    QStringLiteral("localhost"));
    ASSERT_TRUE(waitUntil([&] { return m_rig->delegate->largeFileWindowController(VORTAWindow::download) != nullptr; }));
    // Closing the window may delete the controller, and a QPointer does not dangle then.
    QPointer<VORTADownloadWindowController> controller =
        qobject_cast<VORTADownloadWindowController *>(m_rig->delegate->largeFileWindowController(VORTAWindow::download));
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isWindowVisible());
    EXPECT_EQ(controller->window()->windowTitle(), L10n::vortaFastDownload());
    ASSERT_TRUE(controller->prepContext() && controller->prepContext()->download());
    EXPECT_EQ(controller->prepContext()->targetItemID(), QStringLiteral("202"));

    // Closed from its title bar before anything was staged: the delegate forgets it.
    controller->window()->close();
    EXPECT_TRUE(waitUntil([&] { return m_rig->delegate->largeFileWindowController(VORTAWindow::download) == nullptr; }));
}

TEST_F(VortaLinkWiringTest, EveryRefusedLinkShowsItsAlertAndOpensNoWindow)
{
    struct Case
    {
        const char *name;
        QString link;
        QString alert;
        // Optional: an empty function tests false and is skipped. What it changes stays in force
        // for the cases after it.
        std::function<void()> arrange;
    };
    // "gateway not running" has to come last, because its arrange replaces the shared client and
    // nothing in the loop puts it back. Its link has the same wrong "folder" path as the malformed
    // case, yet the alert is about the gateway: that check comes before the one on the link's
    // parts.
    const Case cases[] = {
        {"another user", QStringLiteral("ferrow+vorta://hanako@localhost/folders/104?action=upload"),
         L10n::vortaErrorUserIsDifferent(), {}},
        {"malformed", QStringLiteral("ferrow+vorta://demo@localhost/folder/104?action=upload"), L10n::vortaErrorArgumentMissing(), {}},
        {"gateway not running", QStringLiteral("ferrow+vorta://demo@localhost/folder/104"), L10n::vortaErrorNotRunning(),
         [] {
             VORTAClientAPI::setShared(clientFor(QStringLiteral("http://127.0.0.1:1/REST/v1"), Clock::shared()));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange)
            c.arrange();
        // Cleared for each case, so the comparison below sees this link's alert alone and a second
        // alert would show as a mismatch.
        m_rig->alerts->messages.clear();
        ASSERT_NO_FATAL_FAILURE(open(c.link));
        EXPECT_EQ(m_rig->alerts->messages, QStringList{c.alert});
        EXPECT_TRUE(m_rig->dependencies.empty());
    }

    // The gateway's port is held by a program of another user (the test's gateway, counted as a
    // stranger's): nothing is sent to it, and the alert says who holds which port.
    const QUrl base(gateway().baseUrl());
    // The test's gateway runs under getuid(), so a client that expects getuid() + 1, say 1001
    // where the gateway has 1000, takes the port's holder for someone else.
    VORTAClientAPI::setShared(std::make_shared<VORTAClientAPI>(
        VORTAClientAPI::Configuration{base, Clock::shared(), std::chrono::seconds(60), ::getuid() + 1}));
    const int sent = pings();
    const QString squatted = L10n::vortaErrorPortOfAnotherUser(QString::number(base.port()));
    // Makes sure the text really carries the port. Otherwise the comparison below would also pass
    // with a message that leaves it out.
    EXPECT_TRUE(squatted.contains(QString::number(base.port())));
    m_rig->alerts->messages.clear();
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("ferrow+vorta://demo@localhost/folders/104?action=upload")));
    EXPECT_EQ(m_rig->alerts->messages, QStringList{squatted});
    EXPECT_EQ(pings(), sent);
    EXPECT_TRUE(m_rig->dependencies.empty());

    // Without a large-file account the gateway is not even asked.
    MCSUsersManager::sharedManager()->setMe(me(QStringLiteral("hanako")));
    // A working client again, so a missing ping can only come from the account check. The link
    // names hanako too, the user now signed in, which rules out the alert for a different user.
    VORTAClientAPI::setShared(clientFor(gateway().baseUrl(), Clock::shared()));
    const int before = pings();
    m_rig->alerts->messages.clear();
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("ferrow+vorta://hanako@localhost/folders/104?action=upload")));
    EXPECT_EQ(m_rig->alerts->messages, QStringList{L10n::errorPleaseRetryAfterLoginToFerrow()});
    EXPECT_EQ(pings(), before);
    EXPECT_TRUE(m_rig->dependencies.empty());
}

} // namespace
} // namespace ferrow::test
