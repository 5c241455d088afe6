// A program that leaves requests behind when it ends: it starts requests against the local
// service, optionally waits until the service holds them, cancels or abandons them, and returns
// from main without running the event loop again, so that the application object goes while the
// cancellations are still queued. SessionLifetimeTest runs it and expects it to exit.
//
//   sdk_session_teardown_child <scenario>
//
// Exit codes: 0 ended cleanly, 2 bad usage, 3 a callback ran, 4 the requests never reached the
// service.

#include "KVTHTTPSession.h"
#include "KVTRestClient.h"
#include "ScopedDevService.h"
#include "TimeScale.h"

#include "core/Keychain.h"
#include "testing/MemoryKeychainBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonValue>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using ferrow::dev::Fault;
using ferrow::dev::ScopedDevService;

namespace {

constexpr int DataTaskCount = 2;

// Nothing may be called back once the requests are given up; the program never spins the loop
// after that, so any call comes from a teardown path.
[[noreturn]] void calledBack(const char *what)
{
    std::fprintf(stderr, "callback ran: %s\n", what);
    std::fflush(stderr);
    std::_Exit(3);
}

// Runs the event loop until the service holds a request: the session has started its tasks
// (the network layer may still keep some of them back on its side).
[[nodiscard]] bool waitForRunning(ScopedDevService &service)
{
    QDeadlineTimer deadline(ferrow::test::scaledMs(30000));
    while (service.log().size() == 0) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::shared_ptr<kvt::KVTHTTPSession> startSessionRequests(ScopedDevService &service)
{
    kvt::KVTHTTPSession::Configuration configuration;
    configuration.baseURL = QUrl(service.apiBaseUrl());
    auto session = kvt::KVTHTTPSession::create(configuration);
    for (int i = 0; i < DataTaskCount; ++i) {
        session->dataTask("GET", QStringLiteral("/users/me"), std::nullopt, {},
                          [](const auto &, const QJsonValue &, const auto &) { calledBack("data task"); });
    }
    const QString file = QDir::tempPath() + QStringLiteral("/sdk-teardown-child-") +
                         QString::number(QCoreApplication::applicationPid());
    session->downloadTask(session->requestWithDefaults(session->urlForPath(QStringLiteral("/groups/7/icon"))), file, {},
                          [](const auto &, const auto &) { calledBack("download task"); });
    return session;
}

void startClientRequests(kvt::KVTRestClient &client, ScopedDevService &service)
{
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), service.host(), service.clientId(),
                                                  service.clientSecret()));
    client.setDefaultTimeoutInterval(60.0);
    const auto grant = service.signIn();
    client.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                 QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));
    for (int i = 0; i < DataTaskCount; ++i) {
        client.get(QStringLiteral("/users/me"), std::nullopt, [](const QJsonValue &) { calledBack("get success"); },
                   [](const ferrow::Error &) { calledBack("get failure"); });
    }
    client.downloadImageWithPath(QStringLiteral("/groups/7/icon"), [](const QByteArray &) { calledBack("icon success"); },
                                 [](const ferrow::Error &) { calledBack("icon failure"); });
}

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application object so that it goes after it: the requests still have
    // somewhere to go while the application is torn down.
    std::unique_ptr<ScopedDevService> service;
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString scenario = QString::fromUtf8(argv[1]);
    const bool running = scenario.endsWith(QStringLiteral("-running"));

    ferrow::Keychain::shared().setBackend(std::make_shared<ferrow::test::MemoryKeychainBackend>());
    service = std::make_unique<ScopedDevService>();
    // The service holds every request until it stops, so requests that went out stay running.
    service->faults().add(Fault::on(QString(), QStringLiteral("/.*")).after(std::chrono::minutes(5)));

    if (scenario.startsWith(QStringLiteral("session-cancelled")) ||
        scenario.startsWith(QStringLiteral("session-abandoned"))) {
        auto session = startSessionRequests(*service);
        if (running && !waitForRunning(*service))
            return 4;
        if (scenario.startsWith(QStringLiteral("session-cancelled")))
            session->cancelAllTasks();
        return 0; // the session goes first, then the application object
    }
    if (scenario.startsWith(QStringLiteral("client-destroyed"))) {
        kvt::KVTRestClient client;
        startClientRequests(client, *service);
        if (running && !waitForRunning(*service))
            return 4;
        return 0; // destroying the client logs out
    }
    if (scenario.startsWith(QStringLiteral("shared-client-logout"))) {
        // The process-wide client is never destroyed; logging out discards its sessions.
        kvt::KVTRestClient &client = kvt::KVTRestClient::sharedClient();
        startClientRequests(client, *service);
        if (running && !waitForRunning(*service))
            return 4;
        client.cancelAllTasks();
        client.logout();
        return 0;
    }
    return 2;
}
