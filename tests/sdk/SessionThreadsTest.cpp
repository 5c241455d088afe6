// Which threads a session's requests need: one made off the main thread goes out and is answered
// while the main thread is busy, and a completion without a queue of its own still runs on the
// main thread. A serial queue that carries its own requests sends and reads them itself (the
// network thread may be busy meanwhile), shares the session's cookies with the network thread,
// and ends its requests as cancelled when they are cancelled or its context goes.

#include "KVTHTTPSession.h"

#include "KVTHTTPError.h"

#include "CountingServer.h"
#include "DevServiceFixture.h"
#include "TestSupport.h"

#include "core/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace kvt;
using ferrow::Error;
using ferrow::test::Reply;
using ferrow::test::Seen;
using ferrow::test::waitUntil;

namespace {

class SessionThreadsTest : public ferrow::dev::DevServiceFixture
{
protected:
    std::shared_ptr<KVTHTTPSession> makeSession()
    {
        KVTHTTPSession::Configuration configuration;
        configuration.baseURL = QUrl(devService().apiBaseUrl());
        return KVTHTTPSession::create(configuration);
    }
};

TEST_F(SessionThreadsTest, ARequestMadeOffTheMainThreadIsAnsweredWhileTheMainThreadIsBusy)
{
    const auto session = makeSession();
    const auto answered = std::make_shared<std::promise<int>>();
    std::thread requester([&] {
        KVTHTTPRequestOptions options;
        options.completionQueue = [](std::function<void()> fn) { fn(); };
        session->dataTask("GET", QStringLiteral("/users/me"), std::nullopt, options,
                          [answered](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &, const std::optional<Error> &) {
                              answered->set_value(task->statusCode());
                          });
    });
    // The main thread waits without running its event loop, as a busy one does.
    std::future<int> status = answered->get_future();
    const bool ready = status.wait_for(ferrow::test::scaled(std::chrono::seconds(20))) == std::future_status::ready;
    requester.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(status.get(), 401); // the service's own answer: no bearer went along

    // Without a queue of its own, the completion waits for the main thread and runs there.
    std::atomic<QThread *> completedOn{nullptr};
    std::thread([&] {
        session->dataTask("GET", QStringLiteral("/users/me"), std::nullopt, {},
                          [&completedOn](const auto &, const QJsonValue &, const std::optional<Error> &) {
                              completedOn = QThread::currentThread();
                          });
    }).join();
    ASSERT_TRUE(waitUntil([&] { return completedOn.load() != nullptr; }));
    EXPECT_EQ(completedOn.load(), QCoreApplication::instance()->thread());
}

// The answers a request of the tests gets: filled where its completion runs.
struct CarriedOutcome
{
    std::atomic<bool> done{false};
    int status = 0;
    std::optional<Error> error;
};

std::string carriedAnswer(const std::string &extraHeaders = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n" + extraHeaders + "\r\n{}";
}

class CarriedRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_queue.sync([this] { KVTHTTPSession::carryRequestsOn(m_queue.context()); });
    }

    std::shared_ptr<KVTHTTPSession> makeSession(int port)
    {
        KVTHTTPSession::Configuration configuration;
        configuration.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        configuration.timeoutInterval = 20.0;
        return KVTHTTPSession::create(configuration);
    }

    // Makes the request where the caller is; its completion runs where the answer is read.
    static std::shared_ptr<KVTHTTPTask> send(KVTHTTPSession &session, const QString &path, const std::shared_ptr<CarriedOutcome> &outcome,
                                             const std::function<void()> &whenAnswered = {})
    {
        KVTHTTPRequestOptions options;
        options.completionQueue = [](std::function<void()> fn) { fn(); };
        return session.dataTask("GET", path, std::nullopt, options,
                                [outcome, whenAnswered](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &,
                                                        const std::optional<Error> &error) {
                                    outcome->status = task->statusCode();
                                    outcome->error = error;
                                    outcome->done = true;
                                    if (whenAnswered)
                                        whenAnswered();
                                });
    }

    // The same, from the queue that carries its requests.
    std::shared_ptr<KVTHTTPTask> sendCarried(KVTHTTPSession &session, const QString &path, const std::shared_ptr<CarriedOutcome> &outcome)
    {
        std::shared_ptr<KVTHTTPTask> task;
        m_queue.sync([&] { task = send(session, path, outcome); });
        return task;
    }

    std::unique_ptr<ferrow::SerialQueue> m_owned = std::make_unique<ferrow::SerialQueue>(QStringLiteral("CarriedRequestsTest"));
    ferrow::SerialQueue &m_queue = *m_owned;
};

TEST_F(CarriedRequestsTest, AnAnswerIsReadOnTheQueueThatMadeTheRequestWhileTheNetworkThreadIsBusy)
{
    ferrow::test::CountingServer server([](const Seen &) { return Reply{carriedAnswer()}; });
    const auto session = makeSession(server.port());
    // A completion that runs on the network thread and holds it until the end of the test.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    const auto held = std::make_shared<CarriedOutcome>();
    send(*session, QStringLiteral("/hold"), held, [released, &holding] {
        holding = true;
        released.wait_for(ferrow::test::scaled(std::chrono::seconds(30)));
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));

    const auto carried = std::make_shared<CarriedOutcome>();
    QThread *readOn = nullptr;
    m_queue.sync([&] { readOn = QThread::currentThread(); });
    std::atomic<QThread *> answeredOn{nullptr};
    m_queue.sync([&] {
        KVTHTTPRequestOptions options;
        options.completionQueue = [](std::function<void()> fn) { fn(); };
        session->dataTask("GET", QStringLiteral("/carried"), std::nullopt, options,
                          [carried, &answeredOn](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &,
                                                 const std::optional<Error> &error) {
                              carried->status = task->statusCode();
                              carried->error = error;
                              answeredOn = QThread::currentThread();
                              carried->done = true;
                          });
    });
    const bool answered = waitUntil([&] { return carried->done.load(); }, std::chrono::seconds(10));
    release.set_value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(carried->status, 200);
    EXPECT_FALSE(carried->error);
    EXPECT_EQ(answeredOn.load(), readOn);
    ASSERT_TRUE(waitUntil([&] { return held->done.load(); }));
}

TEST_F(CarriedRequestsTest, CookiesGoBetweenTheNetworkThreadAndTheQueue)
{
    ferrow::test::CountingServer server([](const Seen &seen) {
        if (seen.target == "/first")
            return Reply{carriedAnswer("Set-Cookie: first=1; Path=/\r\n")};
        if (seen.target == "/second")
            return Reply{carriedAnswer("Set-Cookie: second=2; Path=/\r\n")};
        return Reply{carriedAnswer()};
    });
    const auto session = makeSession(server.port());
    const auto wait = [](const std::shared_ptr<CarriedOutcome> &outcome) {
        EXPECT_TRUE(waitUntil([&] { return outcome->done.load(); }));
        EXPECT_EQ(outcome->status, 200);
    };
    auto outcome = std::make_shared<CarriedOutcome>();
    send(*session, QStringLiteral("/first"), outcome); // on the network thread
    wait(outcome);
    sendCarried(*session, QStringLiteral("/second"), outcome = std::make_shared<CarriedOutcome>());
    wait(outcome);
    sendCarried(*session, QStringLiteral("/onQueue"), outcome = std::make_shared<CarriedOutcome>());
    wait(outcome);
    send(*session, QStringLiteral("/onNetwork"), outcome = std::make_shared<CarriedOutcome>());
    wait(outcome);

    for (const char *target : {"/onQueue", "/onNetwork"}) {
        SCOPED_TRACE(target);
        std::string head;
        for (const Seen &seen : server.seen()) {
            if (seen.target == target)
                head = seen.head;
        }
        EXPECT_NE(head.find("first=1"), std::string::npos);
        EXPECT_NE(head.find("second=2"), std::string::npos);
    }
}

TEST_F(CarriedRequestsTest, ARequestInFlightOnTheQueueEndsAsCancelled)
{
    struct Case
    {
        const char *name;
        bool queueEnds; // else the task is cancelled; last, as it ends the queue
    };
    for (const Case &c : {Case{"cancelled", false}, Case{"the queue ends", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> received{0};
        ferrow::test::CountingServer server([&received](const Seen &) {
            ++received;
            return Reply{}; // never answered
        });
        const auto session = makeSession(server.port());
        const auto outcome = std::make_shared<CarriedOutcome>();
        const auto task = sendCarried(*session, QStringLiteral("/silent"), outcome);
        ASSERT_TRUE(waitUntil([&] { return received.load() == 1; }));
        if (c.queueEnds)
            m_owned.reset();
        else
            task->cancel();
        ASSERT_TRUE(waitUntil([&] { return outcome->done.load(); }));
        ASSERT_TRUE(outcome->error);
        EXPECT_TRUE(outcome->error->isCancellation());
    }
}

} // namespace
