// A session's requests to a server whose certificate nobody trusts: refused before anything is
// sent, unless the session accepts any certificate.

#include "KVTHTTPSession.h"
#include "TlsTestServer.h"

#include "TestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace kvt;
using ferrow::Error;
using ferrow::test::TestCertificate;
using ferrow::test::TlsTestServer;
using ferrow::test::waitUntil;

namespace {

TEST(SessionTlsTest, AnUntrustedCertificateIsRefusedUnlessTheSessionAcceptsAnyCertificate)
{
    // Made here and never trusted (another suite of the program trusts a certificate of its own).
    const TestCertificate untrusted = TestCertificate::make(ferrow::test::scratchDir(QStringLiteral("untrusted-tls")));
    // Answers whatever path is asked for with one fixed body, which the accepting round reads back
    // as proof that the reply came through TLS.
    TlsTestServer server(untrusted, [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"login":"demo"})", "application/json");
    });
    // The refusing round must come first, because both rounds share one server. Its record has to
    // be still empty after the refusal and to hold exactly one request after the second round.
    for (const bool allowInvalidCertificates : {false, true}) {
        SCOPED_TRACE(allowInvalidCertificates);
        KVTHTTPSession::Configuration configuration;
        configuration.baseURL = QUrl(QStringLiteral("https://localhost:%1").arg(server.port()));
        configuration.timeoutInterval = 20.0;
        configuration.allowInvalidCertificates = allowInvalidCertificates;
        const auto session = KVTHTTPSession::create(configuration);

        struct Outcome
        {
            std::atomic<bool> done{false};
            int status = 0;
            QJsonValue body;
            std::optional<Error> error;
        };
        // The completion holds its own reference, so an answer that comes after a failed assertion
        // has left the test still writes to live memory.
        const auto outcome = std::make_shared<Outcome>();
        KVTHTTPRequestOptions options;
        // Runs the completion right where the answer is delivered, possibly on another thread.
        // That is why done is atomic and set last: once the wait sees it true, the plain fields
        // written before it can be read.
        options.completionQueue = [](std::function<void()> fn) { fn(); };
        session->dataTask("GET", QStringLiteral("/users/me"), std::nullopt, options,
                          [outcome](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body, const std::optional<Error> &error) {
                              outcome->status = task->statusCode();
                              outcome->body = body;
                              outcome->error = error;
                              outcome->done = true;
                          });
        // Waits longer than the 20 second request timeout, so a request that times out shows up
        // with its error and not as a completion that never came.
        ASSERT_TRUE(waitUntil([&] { return outcome->done.load(); }, std::chrono::seconds(30)));
        if (allowInvalidCertificates) {
            ASSERT_FALSE(outcome->error) << outcome->error->debugDescription().toStdString();
            EXPECT_EQ(outcome->body.toObject().value(QStringLiteral("login")).toString(), QStringLiteral("demo"));
            EXPECT_EQ(server.received().size(), 1u);
        } else {
            ASSERT_TRUE(outcome->error);
            EXPECT_EQ(outcome->error->domain(), Error::NetworkDomain);
            EXPECT_EQ(outcome->error->code(), Error::SecureConnectionFailed);
            EXPECT_TRUE(server.received().empty());
        }
    }
}

} // namespace
