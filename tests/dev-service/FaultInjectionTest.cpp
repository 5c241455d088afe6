#include "DevServiceFixture.h"
#include "HttpJson.h"
#include "TestSupport.h"
#include "TokenClient.h"

#include <future>
#include <string>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::Reply;
using ferrow::dev::test::toReply;

namespace {

const std::string Blob(10000, 'x');

class FaultInjectionTest : public DevServiceFixture
{
protected:
    ScopedDevService::Options devServiceOptions() override
    {
        ScopedDevService::Options options;
        options.beforeStart = [](DevService &service) {
            service.get("/test/blob", [](const httplib::Request &, httplib::Response &response) {
                response.set_content(Blob, "application/octet-stream");
            });
            service.get("/test/streamed", [](const httplib::Request &, httplib::Response &response) {
                response.set_content_provider(Blob.size(), "application/octet-stream",
                    [](size_t offset, size_t length, httplib::DataSink &sink) {
                        return sink.write(Blob.data() + offset, std::min<size_t>(length, 1000));
                    });
            });
        };
        return options;
    }

    Reply get(const std::string &path)
    {
        return toReply(makeClient(devService().webBaseUrl())->Get(path));
    }

    // Bytes of a GET received before the answer ended, and whether it ended well.
    std::pair<size_t, bool> receive(const std::string &path)
    {
        size_t received = 0;
        auto result = makeClient(devService().webBaseUrl())->Get(path, [&](const char *, size_t length) {
            received += length;
            return true;
        });
        return {received, bool(result) && result.error() == httplib::Error::Success};
    }

    // A health check on a thread of its own that waits as long as its answer takes; returns once
    // the service has it.
    std::future<Reply> healthCheckUnderWay()
    {
        const std::string url = devService().webBaseUrl().toStdString();
        auto pending = std::async(std::launch::async, [url] {
            httplib::Client client(url);
            client.set_read_timeout(3600);
            return toReply(client.Get("/dev/health"));
        });
        EXPECT_TRUE(ferrow::test::waitUntil([&] { return devService().log().count("GET", "/dev/health") == 1; }));
        return pending;
    }
};

TEST_F(FaultInjectionTest, StatusFaultAppliesTheGivenNumberOfTimes)
{
    const int id = devService().faults().add(
        Fault::on("GET", "/dev/health").respondWith(503, R"({"error":"maintenance"})").times(2));

    for (int i = 0; i < 2; ++i) {
        const Reply reply = get("/dev/health");
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.json.value("error").toString(), "maintenance");
    }
    EXPECT_EQ(get("/dev/health").status, 200);
    EXPECT_EQ(devService().faults().appliedCount(id), 2);

    const auto logged = devService().log().findAll("GET", "/dev/health");
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].status, 503);
    EXPECT_EQ(logged[2].status, 200);
}

TEST_F(FaultInjectionTest, FaultsMatchMethodAndWholePath)
{
    devService().faults().add(Fault::on("POST", "/dev/.*").respondWith(500));
    devService().faults().add(Fault::on("", "/dev/heal").respondWith(500));
    EXPECT_EQ(get("/dev/health").status, 200);

    devService().faults().add(Fault::on("get", "/dev/[a-z]+").respondWith(418));
    EXPECT_EQ(get("/dev/health").status, 418);

    devService().faults().clear();
    EXPECT_EQ(get("/dev/health").status, 200);
}

// A fault that names query items applies only to requests whose query holds each of them (one
// page of a listing among the others of its path), whatever else the query holds and however
// its values are encoded.
TEST_F(FaultInjectionTest, AFaultWithQueryItemsAppliesOnlyToRequestsThatHoldThem)
{
    const int id = devService().faults().add(Fault::on("GET", "/dev/health").withQuery("offset", "600").respondWith(418));
    const struct Case
    {
        const char *target;
        int status;
    } cases[] = {{"/dev/health", 200},
                 {"/dev/health?offset=400", 200},
                 {"/dev/health?offset=6000", 200},
                 {"/dev/health?limit=200&offset=600", 418},
                 {"/dev/health?offset=%36%30%30", 418}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(get(c.target).status, c.status);
    }
    EXPECT_EQ(devService().faults().appliedCount(id), 2);
}

TEST_F(FaultInjectionTest, DroppedConnectionGivesNoAnswer)
{
    devService().faults().add(Fault::on("GET", "/dev/health").dropConnection().times(1));

    const Reply dropped = get("/dev/health");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, httplib::Error::Success);
    const auto logged = devService().log().last("GET", "/dev/health");
    ASSERT_TRUE(logged);
    EXPECT_TRUE(logged->dropped);

    EXPECT_EQ(get("/dev/health").status, 200);
}

TEST_F(FaultInjectionTest, MidBodyDropSendsHalfTheBody)
{
    devService().faults().add(Fault::on("GET", "/test/(blob|streamed)").dropMidBody());

    for (const std::string path : {"/test/blob", "/test/streamed"}) {
        SCOPED_TRACE(path);
        const auto [received, complete] = receive(path);
        EXPECT_FALSE(complete);
        EXPECT_EQ(received, Blob.size() / 2);
    }
    devService().faults().clear();
    EXPECT_EQ(receive("/test/blob"), std::make_pair(Blob.size(), true));
}

TEST_F(FaultInjectionTest, HandlerFaultAnswersAnyPath)
{
    const Reply unknown = get("/no/such/endpoint");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.json.contains("error"));

    devService().faults().add(Fault::on("GET", "/no/such/endpoint").respondWith(
        [](const httplib::Request &request, httplib::Response &response) {
            http::sendJson(response, 200, QJsonObject{{"q", http::query(request).queryItemValue("q")}});
        }));
    const Reply answered = toReply(makeClient(devService().webBaseUrl())->Get("/no/such/endpoint?q=a%20b"));
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.json.value("q").toString(), "a b");
    EXPECT_EQ(devService().log().last("GET", "/no/such/endpoint")->queryValue("q"), "a b");
}

TEST_F(FaultInjectionTest, DelayedAnswerArrives)
{
    devService().faults().add(Fault::on("GET", "/dev/health").after(std::chrono::milliseconds(20)).times(1));
    EXPECT_EQ(get("/dev/health").status, 200);
}

TEST_F(FaultInjectionTest, StoppingEndsADelayedRequest)
{
    devService().faults().add(Fault::on("GET", "/dev/health").after(std::chrono::hours(1)));
    auto pending = healthCheckUnderWay();

    devService().service().stop();
    const Reply reply = pending.get();
    EXPECT_EQ(reply.status, 0);
}

// A held request is answered once the test releases it, and not before.
TEST_F(FaultInjectionTest, AHeldRequestIsAnsweredOnItsRelease)
{
    std::promise<void> release;
    devService().faults().add(Fault::on("GET", "/dev/health").heldUntil(release.get_future().share()).times(1));
    auto pending = healthCheckUnderWay();
    // A grace period: an answer that must not come yet has no sign.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(pending.get().status, 200);
}

TEST_F(FaultInjectionTest, StoppingEndsAHeldRequest)
{
    std::promise<void> release; // kept only after the stop
    devService().faults().add(Fault::on("GET", "/dev/health").heldUntil(release.get_future().share()));
    auto pending = healthCheckUnderWay();

    devService().service().stop();
    EXPECT_EQ(pending.get().status, 0);
    release.set_value();
}

} // namespace
