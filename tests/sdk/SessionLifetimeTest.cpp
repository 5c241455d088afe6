// Sessions released while their requests are queued or running: from the main thread, from
// another thread, after a cancel, and at the very end of a program.

#include "KVTHTTPSession.h"
#include "ScopedDevService.h"

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kvt;
using ferrow::Error;
using ferrow::dev::Fault;
using ferrow::test::scratchDir;
using ferrow::test::spinFor;
using ferrow::test::waitUntil;

namespace {

class SessionLifetimeTest : public ferrow::dev::DevServiceFixture
{
protected:
    void SetUp() override
    {
        DevServiceFixture::SetUp();
        // Requests that reach the service stay there: they are running until the test ends.
        devService().faults().add(Fault::on(QString(), "/.*").after(std::chrono::minutes(5)));
        m_scratch = scratchDir(QStringLiteral("session-lifetime"));
    }

    std::shared_ptr<KVTHTTPSession> makeSession()
    {
        KVTHTTPSession::Configuration configuration;
        configuration.baseURL = QUrl(devService().apiBaseUrl());
        return KVTHTTPSession::create(configuration);
    }

    // A data task and a download whose completions record what they got and hold `token`.
    void startTasks(KVTHTTPSession &session, const std::shared_ptr<int> &token)
    {
        session.dataTask("GET", QStringLiteral("/users/me"), std::nullopt, {},
                         [this, token](const auto &, const QJsonValue &, const std::optional<Error> &error) {
                             m_errors.push_back(error);
                         });
        session.downloadTask(session.requestWithDefaults(session.urlForPath(QStringLiteral("/groups/7/icon"))),
                             downloadPath(), {}, [this, token](const auto &, const std::optional<Error> &error) {
                                 m_errors.push_back(error);
                             });
    }

    // Until the service holds a request that came after `before`: one of them, which the session
    // started with the other, or a late one of a session released before.
    [[nodiscard]] bool waitUntilRunning(int before)
    {
        return waitUntil([&] { return devService().log().size() > before; });
    }

    QString downloadPath() const { return m_scratch + QStringLiteral("/icon.png"); }

    QString m_scratch;
    std::vector<std::optional<Error>> m_errors;
};

TEST_F(SessionLifetimeTest, ReleasedSessionGoesAtOnceAndCallsNothing)
{
    struct Case
    {
        const char *name;
        bool running;
        bool fromOtherThread;
    };
    for (const Case &c : {Case{"queued, main thread", false, false}, Case{"running, main thread", true, false},
                          Case{"queued, other thread", false, true}, Case{"running, other thread", true, true}}) {
        SCOPED_TRACE(c.name);
        m_errors.clear();
        auto session = makeSession();
        auto token = std::make_shared<int>();
        const int before = devService().log().size();
        startTasks(*session, token);
        if (c.running) {
            ASSERT_TRUE(waitUntilRunning(before));
            // This case's download runs once its file is there, made just before its request goes
            // out (and after the data task's start).
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(downloadPath()); }));
        }
        const std::weak_ptr<KVTHTTPSession> weakSession = session;
        const std::weak_ptr<int> weakToken = token;
        token.reset();
        if (c.fromOtherThread)
            std::thread([released = std::move(session)]() mutable { released.reset(); }).join();
        else
            session.reset();

        // Nothing queued keeps the session, and its abandoned completions are let go with it.
        EXPECT_TRUE(weakSession.expired());
        EXPECT_TRUE(weakToken.expired());
        EXPECT_FALSE(QFile::exists(downloadPath()));
        spinFor(std::chrono::milliseconds(50)); // a grace period: a completion that must not run has no sign
        EXPECT_TRUE(m_errors.empty());
    }
}

// What the client's logout relies on: a task cancelled before its session is released still
// hears of the cancellation, once, and then lets its completion go.
TEST_F(SessionLifetimeTest, CancelledThenReleasedStillEndsAsCancelled)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "queued");
        m_errors.clear();
        auto session = makeSession();
        auto token = std::make_shared<int>();
        const int before = devService().log().size();
        startTasks(*session, token);
        if (running) {
            ASSERT_TRUE(waitUntilRunning(before));
        }
        const std::weak_ptr<int> weakToken = token;
        token.reset();
        session->cancelAllTasks();
        session.reset();

        ASSERT_TRUE(waitUntil([&] { return m_errors.size() == 2; }));
        for (const auto &error : m_errors) {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->isCancellation());
        }
        EXPECT_TRUE(weakToken.expired());
        spinFor(std::chrono::milliseconds(50)); // a grace period: a second completion has no sign
        EXPECT_EQ(m_errors.size(), 2u);
        QFile::remove(downloadPath());
    }
}

// Qt's warnings while a test runs, from any thread.
class WarningCapture
{
public:
    WarningCapture()
    {
        s_warnings.clear();
        m_previous = qInstallMessageHandler(&WarningCapture::record);
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    WarningCapture(const WarningCapture &) = delete;
    WarningCapture &operator=(const WarningCapture &) = delete;

    QStringList warnings() const
    {
        std::lock_guard lock(s_mutex);
        return s_warnings;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        std::lock_guard lock(s_mutex);
        s_warnings.append(message);
    }

    static inline std::mutex s_mutex;
    static inline QStringList s_warnings;
    QtMessageHandler m_previous = nullptr;
};

// A request cancelled while the service holds it ends as cancelled, and its reply (closed by
// the abort) is not read.
TEST_F(SessionLifetimeTest, CancelledWhileRunningEndsQuietly)
{
    WarningCapture capture;
    auto session = makeSession();
    std::optional<Error> outcome;
    bool completed = false;
    const int before = devService().log().size();
    const auto task = session->dataTask("GET", QStringLiteral("/users/me"), std::nullopt, {},
                                        [&](const auto &, const QJsonValue &, const std::optional<Error> &error) {
                                            outcome = error;
                                            completed = true;
                                        });
    ASSERT_TRUE(waitUntilRunning(before));
    task->cancel();
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->isCancellation());
    EXPECT_TRUE(capture.warnings().isEmpty()) << capture.warnings().join(QLatin1Char('\n')).toStdString();
}

// A program that ends with requests cancelled or abandoned, without running its event loop
// again, must still exit (each scenario runs as its own process).
TEST(SessionTeardown, ProgramEndsWithRequestsLeftBehind)
{
    const QStringList scenarios{
        QStringLiteral("session-cancelled-queued"),    QStringLiteral("session-cancelled-running"),
        QStringLiteral("session-abandoned-queued"),    QStringLiteral("session-abandoned-running"),
        QStringLiteral("client-destroyed-queued"),     QStringLiteral("client-destroyed-running"),
        QStringLiteral("shared-client-logout-queued"), QStringLiteral("shared-client-logout-running"),
    };
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const QString &scenario : scenarios) {
        auto program = std::make_unique<QProcess>();
        program->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        program->start(QStringLiteral(SDK_SESSION_TEARDOWN_CHILD_PATH), {scenario});
        programs.push_back(std::move(program));
    }
    // Generous: a program that hangs is the failure, not a slow one.
    const ferrow::test::Deadline deadline(std::chrono::seconds(60));
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(scenarios[int(i)].toStdString());
        QProcess &program = *programs[i];
        const bool finished = program.waitForFinished(std::max(deadline.leftMs(), 1000));
        if (!finished) {
            program.kill();
            program.waitForFinished(ferrow::test::scaledMs(5000));
        }
        EXPECT_TRUE(finished) << "the program hung while ending";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}

} // namespace
