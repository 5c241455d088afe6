// Which threads a session's requests need: one made off the main thread goes out and is answered
// while the main thread is busy, and a completion without a queue of its own still runs on the
// main thread.

#include "KVTHTTPSession.h"

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace kvt;
using ferrow::Error;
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
    const bool ready = status.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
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

} // namespace
