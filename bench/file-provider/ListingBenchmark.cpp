// Listing a folder of 10,000 files through the file provider's core (the extension driven as
// the system drives it, pages of 200), against one curl process fetching the same pages over one
// kept-alive connection, both from the same local service run as a process of its own, in the
// same run. Runs alternate (--runs, 5 by default); the median of each kind counts.
//
//   build/bench/file-provider/listing_benchmark [--children N] [--runs N]

#include "common/FerrowBackend.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"
#include "common/WebConnection.h"
#include "extension/Extension.h"

#include "fileprovider/DomainHost.h"
#include "fileprovider/Manager.h"

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClient.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace ferrow;

const QString Folder = QStringLiteral("200"); // the demo user's first project
constexpr int PageSize = 200;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "listing_benchmark: %s\n", qPrintable(why));
    std::exit(1);
}

// Runs the event loop until `done`, at most `seconds`. Waits for events rather than spinning, so
// the loop takes no processor from the threads being measured; `wake()` nudges it from others.
bool spinUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // bounds each wait, so a condition set without a nudge is seen soon enough
    tick.start(50);
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void wake()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Service
{
    QProcess process;
    quint16 port = 0;
    QString host() const { return QStringLiteral("localhost:%1").arg(port); }
};

void startService(Service &service)
{
    service.process.start(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM),
                          {QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    if (!service.process.waitForStarted(10000))
        fail(QStringLiteral("the local service did not start"));
    QByteArray output;
    spinUntil([&] {
        output += service.process.readAllStandardOutput();
        return output.contains('\n') || service.process.state() == QProcess::NotRunning;
    }, 30);
    const QByteArray first = output.left(output.indexOf('\n'));
    if (!first.startsWith("listening on "))
        fail(QStringLiteral("the local service said: %1").arg(QString::fromUtf8(output)));
    service.port = quint16(first.mid(13).toUInt());
}

kvt::KVTOAuthCredential signIn(const Service &service)
{
    kvt::KVTRestClient client;
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), service.host(), QStringLiteral("ferrow-dev-osx"),
                                                  QStringLiteral("ferrow-dev-osx-secret")));
    client.setNeedsToPersistentCredential(false);
    std::optional<kvt::KVTOAuthCredential> credential;
    bool failed = false;
    client.authenticateWithParameter(kvt::KVTAuthParameter(QStringLiteral("demo"), QStringLiteral("ferrow-demo")),
                                     [&](const kvt::KVTOAuthCredential &c) { credential = c; },
                                     [&](const Error &error) {
                                         std::fprintf(stderr, "sign-in: %s\n", qPrintable(error.debugDescription()));
                                         failed = true;
                                     });
    if (!spinUntil([&] { return credential.has_value() || failed; }, 30) || !credential)
        fail(QStringLiteral("cannot sign in to the local service"));
    return *credential;
}

void writeBackends(const QString &folder, const QString &host)
{
    const QString path = folder + QStringLiteral("/backends.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(path));
    QJsonObject table;
    for (const char *name : {"local", "staging", "production", "test"})
        table.insert(QString::fromLatin1(name), QJsonObject{{QStringLiteral("host"), QStringLiteral("%1.invalid").arg(QString::fromLatin1(name))}});
    table.insert(QStringLiteral("local"), QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("scheme"), QStringLiteral("http")}});
    file.write(QJsonDocument(table).toJson());
    file.close();
    qputenv(common::FerrowBackend::ConfigurationVariable, QFile::encodeName(path));
}

void fill(const Service &service, const QString &bearer, int children)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + bearer,
                                         QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"),
                                         QStringLiteral("{\"folder\":\"%1\",\"count\":%2}").arg(Folder).arg(children),
                                         QStringLiteral("http://%1/dev/fill").arg(service.host())});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        fail(QStringLiteral("cannot fill the folder: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
}

struct Listing
{
    int items = 0;
    int pages = 0;
};

// The whole listing through the core.
Listing listThroughCore(fileprovider::DomainHost &host, const fileprovider::ItemIdentifier &folder)
{
    std::atomic<bool> done{false};
    std::atomic<int> pages{0};
    Listing listing;
    host.list(
        folder, PageSize,
        [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &error) {
            if (error)
                fail(QStringLiteral("the listing failed: %1").arg(error->debugDescription()));
            listing.items = int(items.size());
            done = true;
            wake();
        },
        [&](const std::vector<fileprovider::ItemPtr> &, const std::optional<Error> &) { ++pages; });
    if (!spinUntil([&] { return done.load(); }, 600))
        fail(QStringLiteral("the listing did not end"));
    listing.pages = pages;
    return listing;
}

// One curl for the pages the core asked for, the connection kept alive between them.
void listWithCurl(const Service &service, const QString &bearer, int pages)
{
    QStringList arguments{QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + bearer};
    for (int offset = 0; offset < pages * PageSize; offset += PageSize) {
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null")
                  << QStringLiteral("http://%1/folders/%2/children?offset=%3&limit=%4").arg(service.host(), Folder).arg(offset).arg(PageSize);
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int children = 10000;
    int runs = 5;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--children"))
            children = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--runs"))
            runs = std::max(1, arguments[i + 1].toInt());
    }

    // Everything the provider keeps goes to a folder of its own, and nothing reaches the
    // desktop's keyring or bus.
    QTemporaryDir home;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        qputenv(variable, QFile::encodeName(home.path() + QLatin1Char('/') + QString::fromLatin1(variable)));
    Keychain::shared().setBackend(std::make_shared<test::MemoryKeychainBackend>());
    DistributedNotificationCenter::setDefaultCenter(std::make_shared<test::RecordingDistributedNotificationCenter>());
    log::setDynamicLevel(log::LevelError);

    Service service;
    startService(service);
    const kvt::KVTOAuthCredential credential = signIn(service);
    fill(service, credential.accessToken().value_or(QString()), children);

    writeBackends(home.path(), service.host());
    kvt::FerrowCredential::setCredential(credential, service.host());
    common::OAuthManager::shared().reloadCredential();
    const common::WebConnection connection(*common::FerrowBackend(common::FerrowBackend::Domain::local).baseURL());
    std::optional<fileprovider::Result<common::KVTUser>> user;
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        user.emplace(connection.makeAPICall(common::KVTUserParameter(), std::nullopt, true));
        answered = true;
        wake();
    });
    spinUntil([&] { return answered.load(); }, 60);
    asking.join();
    if (!*user)
        fail(QStringLiteral("cannot read the user: %1").arg(user->error().debugDescription()));
    common::SharedContainer::setCurrentUser(**user);
    const fileprovider::Domain domain{service.host(), service.host()};
    if (const auto error = fileprovider::Manager::add(domain))
        fail(error->debugDescription());
    auto started = fileprovider::DomainHost::start(domain, provider::Extension::makeExtension);
    if (!started)
        fail(started.error().debugDescription());
    const auto host = started.value();

    // The system lists the root before it opens a project.
    const fileprovider::ItemIdentifier folder(Folder);
    listThroughCore(*host, fileprovider::ItemIdentifier::rootContainer());
    const Listing listed = listThroughCore(*host, folder);
    if (listed.items < children)
        fail(QStringLiteral("the core listed %1 of %2 children").arg(listed.items).arg(children));

    std::vector<double> ours, curl;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        listWithCurl(service, credential.accessToken().value_or(QString()), listed.pages);
        curl.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        listThroughCore(*host, folder);
        ours.push_back(timer.nsecsElapsed() / 1e6);
    }
    host->invalidate();
    service.process.terminate();
    service.process.waitForFinished(10000);

    const double oursMs = median(ours), curlMs = median(curl);
    std::printf("figure file-provider-list-%d-children-vs-curl: ours %.1f ms, yardstick %.1f ms, ratio %.2f, target <=1.25\n", children,
                oursMs, curlMs, oursMs / curlMs);
    return 0;
}
