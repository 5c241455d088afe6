#pragma once

#include "vorta/Redux/State/AppMain.h"
#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTAClientAPI.h"

#include "model/MCSUser.h"

#include "testing/ManualClock.h"

#include "DevServiceFixture.h"

#include <QJsonValue>
#include <QStringList>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <vector>


namespace ferrow::test {

// The main queue in a test's hands: posted work waits until drain().
class ManualMainQueue
{
public:
    MainQueue::Poster poster();
    // Runs everything posted, including what the posted work posts.
    void drain();
    size_t pending() const { return m_pending.size(); }

private:
    std::vector<std::function<void()>> m_pending;
};

// A transfer window's open panel that the test answers: it keeps the completion of the last
// opening and the settings it was opened with.
class FakePanel : public VORTAOpenPanel
{
public:
    void beginSheet(const VORTAOpenPanelSettings &settings, Completion completion) override
    {
        ++openings;
        lastSettings = settings;
        pending = std::move(completion);
    }
    void answer(bool confirmed, const QList<QUrl> &urls)
    {
        auto completion = std::move(pending);
        pending = nullptr;
        completion(confirmed, urls);
    }
    int openings = 0;
    VORTAOpenPanelSettings lastSettings;
    Completion pending;
};

// The delegate's side of the store, recorded: "make upload", "show download", "dismiss
// chooseDestination", "alert <text>" ...
class RecordingHost : public VORTAAppHost
{
public:
    bool holdsWindow(VORTAWindow window) const override { return m_held[int(window)]; }
    bool isWindowLoaded(VORTAWindow window) const override { return m_held[int(window)] && m_loaded[int(window)]; }
    bool makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency) override;
    void showWindow(VORTAWindow window) override;
    void dismissWindow(VORTAWindow window) override;
    void activateApplication() override { calls << QStringLiteral("activate"); }
    void presentAlert(const QString &messageText, const QString &informativeText, std::function<void()> dismissed) override;
    std::optional<QUrl> helperBaseURL() const override { return helperURL; }

    // Answers the oldest open alert.
    void answerAlert();
    int openAlerts() const { return int(m_alerts.size()); }

    QStringList calls;
    // The informative text of each alert, in order.
    QStringList alertReasons;
    std::vector<VORTAWindowDependency> dependencies;
    std::optional<QUrl> helperURL = QUrl(QStringLiteral("http://helper.invalid:1"));

private:
    bool m_held[3] = {false, false, false};
    bool m_loaded[3] = {false, false, false};
    std::vector<std::function<void()>> m_alerts;
};

QString windowName(VORTAWindow window);

// Local files under /home/alice, by name.
QList<QUrl> files(std::initializer_list<const char *> names);

// The account and peer of the tests.
VORTAUser testUser();
VORTAServer testServer(quint16 port = 1);
VORTAUploadPreparatoryContext uploadContext(const QString &folderID = QStringLiteral("104"),
                                            const QString &domain = QStringLiteral("link.example"));
VORTADownloadPreparatoryContext downloadContext(const QString &fileID = QStringLiteral("501"));

// A store of the program's make over a recording host, a manual clock and a manual main queue;
// the monitors poll `gateway`.
struct StoreRig
{
    // The monitors poll the gateway at `gatewayBaseURL` (by default a port nobody listens on).
    // The windows go to `appHost` when one is given, else to the recording `host`.
    explicit StoreRig(const QString &gatewayBaseURL = QStringLiteral("http://127.0.0.1:1/REST/v1"),
                      std::shared_ptr<VORTAAppHost> appHost = nullptr);
    StoreRig(const QString &gatewayBaseURL, VORTADownloadMiddleware::Environment download,
             std::shared_ptr<VORTAAppHost> appHost = nullptr);

    AppStore &store() { return main->store(); }
    // The state after the first dispatch (there is none before).
    const AppState &state() { return main->store().state().value(); }
    // Moves the clock, then runs what the main queue got.
    void advance(std::chrono::milliseconds duration);
    // Runs the main queue and the event loop (answers, pushes) until `done`; the clock moves on
    // to a monitor's next tick while it watches a transport and no poll is on its way. With
    // `UntilDone` it gives up only once the transfers' states and percentages have stood still
    // for the scaled `StallBound` (test::Deadline::moved); else after that many steps.
    static constexpr int UntilDone = 0;
    static constexpr std::chrono::seconds StallBound{30};
    [[nodiscard]] bool drive(const std::function<bool()> &done, int steps = UntilDone,
                             std::source_location where = std::source_location::current());
    // Where the transfers have got to: every operation's state and percentage, the download's
    // preparation and the notices handed out.
    QString progress();
    // The upload operations' state names, in order.
    QStringList uploadStates();

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualMainQueue queue;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<VORTAClientAPI> client;
    // The notices the transfers handed to the desktop.
    std::vector<UserNotification> notices;
    // The chooser's folder requests, in order; each waits until the test answers it.
    struct FolderRequest
    {
        QString folderID;
        std::function<void(const QJsonValue &)> success;
        std::function<void(const Error &)> failure;
    };
    std::shared_ptr<std::vector<FolderRequest>> folderRequests = std::make_shared<std::vector<FolderRequest>>();
    std::unique_ptr<AppMain> main;
};

// The local service with its large-file gateway and transfer server, fresh for every test.
// The demo user's large-file password is read with the service's path codec.
class GatewayFixture : public dev::DevServiceFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The signed-in user's record as the service sends it.
    MCSUser me(const QString &login = {});
    // An upload into `folderID` with the demo user's account, "VORTAForceTCP" as `folder`'s
    // defaults hold it.
    VORTAPreparatoryContext demoUpload(const QString &folder, const QString &folderID = QStringLiteral("104"));
    // "http://127.0.0.1:<port>", where the local service answers helper jobs.
    QUrl helperURL();
    // The hex SHA-1 the service gives for the file `name` of `folderID`; empty when there is no
    // such file.
    QString storedSha1(const QString &folderID, const QString &name);
    // The names of a folder's children.
    QStringList childNames(const QString &folderID);
    // The commands posted to the gateway stand-in, in order.
    QStringList gatewayCommands();

    dev::ScopedDevService::Options devServiceOptions() override
    {
        dev::ScopedDevService::Options options;
        options.gateway = true;
        return options;
    }
    dev::GatewayService &gateway() { return devService().service().gateway(); }
    dev::TransferPeer &peer() { return devService().service().transferPeer(); }
};

// A client of the gateway at `baseURL` on `clock`.
std::shared_ptr<VORTAClientAPI> clientFor(const QString &baseURL, std::shared_ptr<Clock> clock);

// A file of `size` bytes of fixed pseudo-random content; its SHA-1 (hex) in `sha1`.
QString writeFile(const QString &path, qint64 size, QByteArray *sha1 = nullptr);
QByteArray fileSha1(const QString &path);

} // namespace ferrow::test
