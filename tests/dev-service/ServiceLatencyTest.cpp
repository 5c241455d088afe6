/*
 * Sets a latency on the running service and checks with a steady clock that answers come no
 * sooner. A table of requests covers final answers one at a time, a raw socket catches the interim
 * go-ahead that precedes a body, and a group of threads shows that waits overlap instead of adding
 * up. Each test sets the latency before it sends anything, and starts its clock before the request
 * goes out.
 */
#include "DevServiceFixture.h"
#include "TimeScale.h"
#include "TokenClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::toReply;

namespace {

using Clock = std::chrono::steady_clock;

class ServiceLatencyTest : public DevServiceFixture
{
protected:
    // Cuts to whole milliseconds, so a wait is never overstated: 199.9 ms counts as 199 and fails
    // a check for 200.
    std::chrono::milliseconds since(Clock::time_point start) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
};

struct DelayedAnswer
{
    const char *what;
    bool api; // on the API host, else on the web host
    const char *method;
    const char *path;
    // 0 accepts any status from 400 up, for rows where only a refusal matters.
    int status;
};

// Answers of every kind wait: a plain route, the API's refusal of a missing token, a path no
// route takes, and the storage's refusals of a part and of a download.
const DelayedAnswer DelayedAnswers[] = {
    {"health", false, "GET", "/dev/health", 200},
    {"api without a token", true, "GET", "/users/me", 401},
    {"no route", false, "GET", "/no/such/route", 404},
    {"storage part of no upload", false, "PUT", "/storage/no-such-upload/1", 0},
    {"download of an unknown token", false, "GET", "/download/no-such-token", 0},
};

TEST_F(ServiceLatencyTest, EveryAnswerWaitsOutTheLatency)
{
    const std::chrono::milliseconds latency(200);
    devService().service().setLatency(latency);
    for (const DelayedAnswer &answer : DelayedAnswers) {
        SCOPED_TRACE(answer.what);
        auto client = makeClient(answer.api ? devService().apiBaseUrl() : devService().webBaseUrl());
        const Clock::time_point start = Clock::now();
        // Only "PUT" is told apart; a row with any other method goes out as a GET.
        const auto reply = std::string(answer.method) == "PUT" ? toReply(client->Put(answer.path, "part", "application/octet-stream"))
                                                                : toReply(client->Get(answer.path));
        const auto took = since(start);
        // Here 0 means that no answer came, unlike the 0 in the table, and it ends the test with
        // the remaining rows untried.
        ASSERT_NE(reply.status, 0) << httplib::to_string(reply.error);
        if (answer.status != 0)
            EXPECT_EQ(reply.status, answer.status) << reply.body;
        else
            EXPECT_GE(reply.status, 400) << reply.body;
        EXPECT_GE(took, latency);
    }
}

TEST_F(ServiceLatencyTest, TheGoAheadForABodyWaitsOutTheLatency)
{
    const std::chrono::milliseconds latency(200);
    devService().service().setLatency(latency);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(devService().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // Announces four body bytes that are never sent, so what arrives first answers the head alone.
    const std::string head = "PUT /storage/no-such-upload/1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n"
                             "Expect: 100-continue\r\n\r\n";
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, ferrow::test::scaledMs(10000)), 1);
    const auto took = since(start);
    // One byte stays zero, so the text is terminated even when recv fills the other 63.
    char received[64] = {};
    const ssize_t got = ::recv(fd, received, sizeof(received) - 1, 0);
    ::close(fd);
    ASSERT_GT(got, 0);
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(std::string(received).rfind("HTTP/1.1 100", 0), 0u) << received;
    EXPECT_GE(took, latency);
}

TEST_F(ServiceLatencyTest, RequestsInFlightTogetherWaitTogether)
{
    // Waited out one after another, the requests would take Count latencies; together they take
    // about one. The bound lies halfway, far from both, so that a busy machine does not matter.
    constexpr int Count = 8;
    const std::chrono::milliseconds latency(1500);
    devService().service().setLatency(latency);
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing is reallocated.
    std::vector<int> statuses(Count, 0);
    std::vector<std::chrono::milliseconds> took(Count);
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Count; ++i) {
        threads.emplace_back([&, i] {
            // Timed from inside the thread, so a late thread start cannot pass for service
            // latency.
            const Clock::time_point own = Clock::now();
            statuses[i] = toReply(makeClient(devService().webBaseUrl())->Get("/dev/health")).status;
            took[i] = since(own);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const auto all = since(start);
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], 200);
        EXPECT_GE(took[i], latency);
    }
    // 1500 ms * 8 / 2 is 6000 ms, between about 1500 together and 12000 in turn.
    EXPECT_LT(all, latency * Count / 2);
    EXPECT_EQ(devService().log().findAll("GET", "/dev/health").size(), size_t(Count));
}

} // namespace
