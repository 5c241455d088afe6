/*
 * Gives the store tests a world they can step by hand: a main queue and clock that move only on
 * request, a host that records window and alert calls, and sample users, servers and files.
 * StoreRig joins these into a running AppMain. Work posted during a dispatch or by a timer waits
 * in the queue until advance() or drive() drains it, so a test decides when effects land.
 * GatewayFixture adds the development service for tests that need real HTTP, and reads back what
 * the service stored or was asked to do.
 */
#include "VortaTestSupport.h"

#include "vorta/infra/VORTATransportMonitor.h"

#include "model/VORTAServer.h"
#include "model/VORTAUser.h"

#include "core/UserDefaults.h"

#include "SafeBase64.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <httplib.h>

#include <gtest/gtest.h>

namespace ferrow::test {

// The returned function keeps a pointer to this queue, so the queue has to outlive whatever posts
// to it.
MainQueue::Poster ManualMainQueue::poster()
{
    return [this](std::function<void()> fn) { m_pending.push_back(std::move(fn)); };
}

// Runs until nothing is left, including work posted by the functions it runs. Each round first
// moves the list aside, because a function that posts would otherwise grow the vector being
// iterated.
void ManualMainQueue::drain()
{
    while (!m_pending.empty()) {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto &fn : pending)
            fn();
    }
}

QString windowName(VORTAWindow window)
{
    // With no default label, the compiler can warn when a new window kind is not handled here.
    switch (window) {
    case VORTAWindow::upload:
        return QStringLiteral("upload");
    case VORTAWindow::download:
        return QStringLiteral("download");
    case VORTAWindow::chooseDestination:
        break;
    }
    return QStringLiteral("chooseDestination");
}

bool RecordingHost::makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency)
{
    calls << QStringLiteral("make ") + windowName(window);
    dependencies.push_back(dependency);
    // The window counts as held and loaded at once; both flags last until dismissWindow() clears
    // them.
    m_held[int(window)] = true;
    m_loaded[int(window)] = true;
    return true;
}

void RecordingHost::showWindow(VORTAWindow window)
{
    calls << QStringLiteral("show ") + windowName(window);
}

void RecordingHost::dismissWindow(VORTAWindow window)
{
    // The suffix has to be worked out before the flag is cleared. Dismissing the same window twice
    // thus gives "dismiss upload" and then "dismiss upload (none)".
    calls << QStringLiteral("dismiss ") + windowName(window) + (m_held[int(window)] ? QString() : QStringLiteral(" (none)"));
    m_held[int(window)] = false;
    m_loaded[int(window)] = false;
}

void RecordingHost::presentAlert(const QString &messageText, const QString &informativeText, std::function<void()> dismissed)
{
    calls << QStringLiteral("alert ") + messageText;
    alertReasons << informativeText;
    // The callback is only stored, so presenting returns at once and the alert stays open until
    // answerAlert().
    m_alerts.push_back(std::move(dismissed));
}

// Answers the oldest open alert; there must be one. The callback is taken off the list before it
// runs, so it may present another alert itself.
void RecordingHost::answerAlert()
{
    auto dismissed = std::move(m_alerts.front());
    m_alerts.erase(m_alerts.begin());
    dismissed();
}

VORTAUser testUser()
{
    return {QStringLiteral("vorta-alice"), QStringLiteral("s3cret-vorta"), 2000, 3000};
}

VORTAServer testServer(quint16 port)
{
    return {4, QStringLiteral("127.0.0.1"), port, QStringLiteral("UDP"), port, QStringLiteral("TCP")};
}

VORTAUploadPreparatoryContext uploadContext(const QString &folderID, const QString &domain)
{
    // The context takes the domain first, while this function takes the folder first.
    return {domain, folderID, testUser(), testServer(), {}};
}

VORTADownloadPreparatoryContext downloadContext(const QString &fileID)
{
    return {fileID, QStringLiteral("link.example"), testUser(), testServer(), {}};
}

// Only builds URLs and creates no files: "a.mov" becomes the local path /home/alice/a.mov.
QList<QUrl> files(std::initializer_list<const char *> names)
{
    QList<QUrl> urls;
    for (const char *name : names)
        urls << QUrl::fromLocalFile(QStringLiteral("/home/alice/") + QLatin1String(name));
    return urls;
}

std::shared_ptr<VORTAClientAPI> clientFor(const QString &baseURL, std::shared_ptr<Clock> clock)
{
    return std::make_shared<VORTAClientAPI>(VORTAClientAPI::Configuration{QUrl(baseURL), std::move(clock)});
}

void GatewayFixture::SetUp()
{
    DevServiceFixture::SetUp();
    // The decoder is set for the whole process, not for one fixture, so TearDown() has to take it
    // out again.
    MCSVORTAUser::setPasswordDecoder([](const QString &encoded) { return kvt::SafeBase64::decodeWithString(encoded); });
}

void GatewayFixture::TearDown()
{
    MCSVORTAUser::setPasswordDecoder({});
    DevServiceFixture::TearDown();
}

namespace {

// A missing answer, a status other than 200 or a body that is no JSON object all give an empty
// object, so callers see missing values and not an error.
QJsonObject getJson(dev::ScopedDevService &service, const std::string &path)
{
    httplib::Client client("127.0.0.1", service.port());
    const auto answer = client.Get(path, {{"Authorization", service.bearerHeader().toStdString()}});
    if (!answer || answer->status != 200)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
}

} // namespace

MCSUser GatewayFixture::me(const QString &login)
{
    httplib::Client client("127.0.0.1", devService().port());
    const auto answer = client.Get("/users/me", {{"Authorization", devService().bearerHeader(login).toStdString()}});
    // EXPECT does not end the function, so the next line still has to cope with there being no
    // answer.
    EXPECT_TRUE(answer && answer->status == 200);
    return MCSUser(QJsonDocument::fromJson(QByteArray::fromStdString(answer ? answer->body : std::string())).object());
}

VORTAPreparatoryContext GatewayFixture::demoUpload(const QString &folder, const QString &folderID)
{
    const MCSUser user = me();
    EXPECT_TRUE(user.vortaUser() && user.vortaServer());
    // The folder is a local directory whose own defaults.ini keeps these settings apart from those
    // of other tests; folderID is the upload target on the service.
    UserDefaults defaults(folder + QStringLiteral("/defaults.ini"));
    return VORTAUploadPreparatoryContext::make(QStringLiteral("localhost"), folderID, *user.vortaUser(), *user.vortaServer(),
                                               defaults);
}

QUrl GatewayFixture::helperURL()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(devService().port()));
}

QStringList GatewayFixture::childNames(const QString &folderID)
{
    QStringList names;
    // Asks for a single page, so the list covers at most the first 1000 children.
    const QJsonObject listing = getJson(devService(), "/folders/" + folderID.toStdString() + "/children?offset=0&limit=1000");
    for (const QJsonValue &entry : listing.value(QStringLiteral("entries")).toArray())
        names << entry.toObject().value(QStringLiteral("name")).toString();
    return names;
}

QStringList GatewayFixture::gatewayCommands()
{
    QStringList names;
    for (const dev::LoggedRequest &request : gateway().log().entries()) {
        // Only requests that create a transport carry a command of interest; the monitors' GET
        // polls are left out. The order is that of the log.
        if (request.method == QLatin1String("POST") && request.path == QLatin1String("/REST/v1/transports"))
            names << request.json().value(QStringLiteral("command")).toString();
    }
    return names;
}

// Goes from name to ID through the folder listing and then asks for that file's hash. The first
// entry with the name counts; an unknown name gives an empty string.
QString GatewayFixture::storedSha1(const QString &folderID, const QString &name)
{
    const QJsonObject listing = getJson(devService(), "/folders/" + folderID.toStdString() + "/children?offset=0&limit=1000");
    for (const QJsonValue &entry : listing.value(QStringLiteral("entries")).toArray()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == name) {
            const QString id = entry.toObject().value(QStringLiteral("id")).toString();
            return getJson(devService(), "/files/" + id.toStdString() + "/hash").value(QStringLiteral("hash")).toString();
        }
    }
    return {};
}

StoreRig::StoreRig(const QString &gatewayBaseURL, std::shared_ptr<VORTAAppHost> appHost)
    : StoreRig(gatewayBaseURL, {}, std::move(appHost))
{
}

StoreRig::StoreRig(const QString &gatewayBaseURL, VORTADownloadMiddleware::Environment download, std::shared_ptr<VORTAAppHost> appHost)
    : client(clientFor(gatewayBaseURL, clock))
{
    // A host passed in takes the place of the rig's recording one, whose lists then stay empty.
    AppMain::Dependencies dependencies{appHost ? appHost : host, clock, queue.poster(), client};
    dependencies.deliverNotification = [this](const UserNotification &notification) { notices.push_back(notification); };
    // Folder requests are not answered here but kept with both callbacks, so a test can let them
    // succeed or fail when it likes.
    dependencies.folderNodes = [requests = folderRequests](const QString &folderID, std::function<void(const QJsonValue &)> success,
                                                           std::function<void(const Error &)> failure) {
        requests->push_back({folderID, std::move(success), std::move(failure)});
    };
    dependencies.download = std::move(download);
    main = std::make_unique<AppMain>(std::move(dependencies));
}

void StoreRig::advance(std::chrono::milliseconds duration)
{
    // The clock goes first, because timers that come due may post to the queue, and that work
    // should be done before this returns.
    clock->advance(duration);
    queue.drain();
}

// Steps the rig until done() holds, for a given number of steps or, with UntilDone, until progress
// stalls. Needs a state with its monitors, so an action must have been dispatched before.
bool StoreRig::drive(const std::function<bool()> &done, int steps, std::source_location where)
{
    using namespace std::chrono_literals;
    const auto waiting = [](const std::shared_ptr<VORTATransportMonitor> &monitor) {
        return monitor->isPolling() && monitor->state() == VORTATransportMonitor::State::pending;
    };
    Deadline stall(StallBound);
    for (int step = 0; steps == UntilDone || step < steps; ++step) {
        if (steps == UntilDone) {
            // The deadline is given the progress text in each round, so that a long transfer can
            // go on while it still moves.
            stall.moved(progress());
            if (stall.passed()) {
                if (done())
                    return true;
                stall.reportGivingUp(where);
                return false;
            }
        }
        queue.drain();
        if (done())
            return true;
        // One step: the clock moves only while every poll waits for its tick, so the sockets get
        // a moment between steps; `done` is what is awaited.
        spinFor(10ms);
        queue.drain();
        // One waiting monitor is enough to move the clock, by the monitors' interval of three
        // seconds.
        if (waiting(state().vortaUploadState.transportMonitor) || waiting(state().vortaDownloadState.transportMonitor))
            advance(3s);
    }
    return done();
}

// Sums up the state in one line for drive(). One upload requesting its transport, an idle download
// and no notices give "requestingTransport, initial, 0 notices".
QString StoreRig::progress()
{
    QStringList parts;
    const auto transport = [](const std::optional<VORTATransportInfo> &info) {
        return info ? QStringLiteral(" %1%").arg(double(info->percent)) : QString();
    };
    for (const VORTAUploadOperationState &operation : state().vortaUploadState.operations)
        parts << operation.operationStateName() + transport(operation.transportInfo);
    const VORTADownloadState &download = state().vortaDownloadState;
    parts << download.preparatoryState.stateName();
    if (download.operationState)
        parts << download.operationState->operationStateName() + transport(download.operationState->transportInfo);
    parts << QStringLiteral("%1 notices").arg(notices.size());
    return parts.join(QStringLiteral(", "));
}

QStringList StoreRig::uploadStates()
{
    QStringList names;
    for (const VORTAUploadOperationState &operation : state().vortaUploadState.operations)
        names << operation.operationStateName();
    return names;
}

QString writeFile(const QString &path, qint64 size, QByteArray *sha1)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Seeded from the size, so the generator's sequence for a given size is the same in each run.
    QRandomGenerator generator(quint32(size) ^ 0x5eed);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk;
    for (qint64 written = 0; written < size; written += chunk.size()) {
        // Writes in pieces of at most 1 MiB, so 2.5 MiB takes pieces of 1, 1 and 0.5 MiB. A size
        // of zero skips the loop and leaves an empty file.
        chunk.resize(qsizetype(std::min<qint64>(1 << 20, size - written)));
        generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        hash.addData(chunk);
        file.write(chunk);
    }
    if (sha1)
        *sha1 = hash.result().toHex();
    return path;
}

// Returns lowercase hex like writeFile(), so the two can be compared directly; a file that cannot
// be opened gives an empty array.
QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace ferrow::test
