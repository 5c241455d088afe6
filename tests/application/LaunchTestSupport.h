#pragma once

#include "TestSupport.h"

#include "application/AppDelegate.h"
#include "application/AppServices.h"
#include "support/ui/WindowController.h"

#include "ScopedDevService.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"
#include "testing/RecordingLoginItems.h"
#include "testing/RecordingUserNotifications.h"

#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include <ostream>


namespace ferrow::test {

// What the delegate did to the outside services, in order: "relay.terminate",
// "finder.passSettings", "alert: <message>" ...
struct ServiceTrace
{
    QStringList calls;
    int count(const QString &call) const { return int(calls.count(call)); }
    // Indices of the calls in the trace, for order checks; -1 for a call that did not happen.
    int indexOf(const QString &call) const { return int(calls.indexOf(call)); }
};

// A window with a controller, standing in for a window of the program.
class TestWindowController : public ChooseItemController
{
    Q_OBJECT
public:
    explicit TestWindowController(const QString &title, std::shared_ptr<ServiceTrace> trace);
    void dismiss() override;
    void saveFrame() override { ++framesSaved; }
    void setBehavior(TransferBehavior behavior) override;
    void setUploadPaths(const QStringList &paths) override;

    TransferBehavior behavior = TransferBehavior::download;
    int framesSaved = 0;
    QStringList uploadPaths;

private:
    std::shared_ptr<ServiceTrace> m_trace;
};

// Alerts that are recorded and answered by the test.
class RecordingAlerts : public AlertPresenter
{
public:
    explicit RecordingAlerts(std::shared_ptr<ServiceTrace> trace) : m_trace(std::move(trace)) {}
    void runModal(const Request &request, Handler handler) override;
    std::shared_ptr<OpenAlert> open(const Request &request, Handler handler) override;
    // Answers the oldest open alert.
    void answer(int response, bool suppressed = false);
    int openCount() const { return int(m_open.size()); }
    // The message of the oldest open alert as it reads now; empty when none is open.
    QString openMessageText() const { return m_open.empty() ? QString() : m_open.front()->request.messageText; }
    std::vector<Request> shown;

private:
    struct Open
    {
        Request request;
        Handler handler;
    };
    class Handle;
    std::shared_ptr<ServiceTrace> m_trace;
    std::vector<std::shared_ptr<Open>> m_open;
};

// Services that record their calls into one trace.
struct RecordingServices
{
    std::shared_ptr<ServiceTrace> trace = std::make_shared<ServiceTrace>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>(trace);
    bool volumesBusy = false;
    // Why the relay does not start; empty: it starts.
    QString relayFailure;
    // The mounted service volumes the mounter reports.
    QStringList connectedVolumes;
    // Whether the large-file gateway answers, and what it makes of a link when it does.
    bool gatewayRunning = false;
    VORTABootstrap::Result vortaLink = VORTABootstrapError::invalidURLFormat;
    // Whether the desktop has a tray (the menus' tray icon shows); none by default, as on
    // GNOME.
    bool hasTray = false;
    // The uploads, downloads and large-file transfers that run.
    int runningTransfers = 0;
    // What the mounted folder has still to upload.
    MountedFolderUploads::Waiting mountUploadsWaiting;
    // Where the sync application is installed; not installed by default.
    std::optional<QString> syncAppLocation;

    // The services; the sign-in window is the real one, recorded as "window.auth <host>".
    AppServices make();
};

// A service host table of one entry for the local service, written to a file that
// FERROW_HOSTS_FILE names; FERROW_DEV_HOST names the host.
void useHostTableFor(const dev::ScopedDevService &service);

// Runs the event loop until everything posted to the main thread before the call has run (the
// queued deliveries of notifications and signals among them); false when that took too long.
bool runPostedEvents();

// The desktop's notices, recorded, emptied for each test and installed as the shared ones. The
// program's one notice sender is made on first use over the notifications installed then and
// kept for the process, so every test of a program records into this one object.
std::shared_ptr<RecordingUserNotifications> recordedUserNotifications();

// The keychain in memory and D-Bus notifications recorded, for one test.
class LaunchTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A delegate over the recording services, or over the given ones.
    AppDelegate &makeDelegate();
    // With `startLogging`, the program's own log files are written too.
    AppDelegate &makeDelegate(AppServices services, bool startLogging = false);
    void destroyDelegate() { m_delegate.reset(); }
    // A password grant for the demo user through the SDK client.
    void signInSdkClient();
    // The demo user's login and password remembered, as a finished sign-in leaves them.
    void rememberDemoLogin();
    // What a run signed in as the demo user leaves for the next start: a launch, the SDK client's
    // credential and the remembered login; the delegate is gone and the trace empty after.
    void storeDemoSignIn();
    bool loginItemRegistered() const;

    dev::ScopedDevService m_service;
    RecordingServices m_services;
    std::unique_ptr<AppDelegate> m_delegate;
    std::shared_ptr<MemoryKeychainBackend> m_keychain = std::make_shared<MemoryKeychainBackend>();
    std::shared_ptr<RecordingDistributedNotificationCenter> m_distributed =
        std::make_shared<RecordingDistributedNotificationCenter>();
    std::shared_ptr<RecordingLoginItems> m_loginItems = std::make_shared<RecordingLoginItems>();
};

} // namespace ferrow::test
