/*
 * Plays a file gateway over HTTP: a posted command gets a transport id at once, and the client
 * polls that transport's record while a thread of its own moves the file to or from a transfer
 * server on the loopback address. Requests pass through handle, which logs them and applies faults
 * before the route runs. createTransport starts run, which hands over to runUpload or runDownload;
 * both report to afterChunk, where progress is stored and cancel, suspend, pacing and the forced
 * endings take effect. m_mutex guards the records and m_controls, and m_changed wakes those who
 * wait for a change.
 */
#include "GatewayService.h"

#include "HttpJson.h"
#include "Crc32c.h"
#include "PipelinedFileWriter.h"
#include "StreamingGet.h"
#include "TransferPeer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace ferrow::dev {

namespace {

// Data moves in pieces that stay in the processor's cache between the network and the disk;
// megabyte pieces make both copies markedly slower.
constexpr size_t GatewayChunkSize = 64 * 1024;
// Downloads call afterChunk, and so take the mutex, about once per this many bytes; uploads call
// it after each chunk of up to 64 KiB.
constexpr qint64 ReportEvery = 256 * 1024;
const QString Prefix = QStringLiteral("/REST/v1");

using http::fromStd;

// err_code repeats the HTTP status, while api_code tells the kind of refusal: 1 goes with
// something not found, 2 with a command that is not accepted.
void sendGatewayError(httplib::Response &response, int status, int apiCode, const QString &reason)
{
    http::sendJson(response, status, QJsonObject{{QStringLiteral("api_code"), apiCode},
                                                 {QStringLiteral("err_code"), status},
                                                 {QStringLiteral("err_reason"), reason}});
}

// The command as the log keeps it: the account's password never reaches it.
QByteArray redactedBody(const std::string &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (!document.isObject())
        return QByteArray::fromStdString(body).left(256);
    QJsonObject command = document.object();
    if (command.value(QStringLiteral("server")).isObject()) {
        QJsonObject server = command.value(QStringLiteral("server")).toObject();
        if (server.contains(QStringLiteral("password")))
            server.insert(QStringLiteral("password"), QStringLiteral("<redacted>"));
        // The object taken out above is a copy, so it has to be put back for the change to reach
        // the logged command.
        command.insert(QStringLiteral("server"), server);
    }
    return QJsonDocument(command).toJson(QJsonDocument::Compact);
}

bool isLoopback(const QString &address)
{
    return address == QLatin1String("127.0.0.1") || address == QLatin1String("::1")
        || address == QLatin1String("localhost");
}

// Why a command's "server" is refused: a member missing or not of its kind, as the gateway
// reads them; empty when every member is there.
QString serverRefusal(const QJsonObject &server)
{
    // JSON has one kind of number, so a whole value is recognised by surviving the conversion:
    // 8080 passes, while 1.5 does not come back from toInteger and is refused.
    const auto isInteger = [](const QJsonValue &value) { return value.isDouble() && value.toDouble() == double(value.toInteger()); };
    // The first member that fails names the refusal. A command without "server" arrives here as an
    // empty object and is therefore refused with "invalid server.alt_port". Only the kind is
    // checked, not the range: a port of 0 passes here and fails later, in the transport's thread.
    for (const char *key : {"alt_port", "bandrate", "bandwidth", "ipver", "port"}) {
        if (!isInteger(server.value(QLatin1String(key))))
            return QStringLiteral("invalid server.%1").arg(QLatin1String(key));
    }
    for (const char *key : {"addr", "alt_proto", "password", "proto", "user"}) {
        if (!server.value(QLatin1String(key)).isString())
            return QStringLiteral("invalid server.%1").arg(QLatin1String(key));
    }
    if (!server.value(QStringLiteral("encrypt")).isBool())
        return QStringLiteral("invalid server.encrypt");
    return QString();
}

} // namespace

// One transfer, owned jointly by the service's map and the thread that runs it. What the thread
// needs to know about the command is filled in by createTransport before the thread starts and
// does not change afterwards, so the thread reads it without the mutex.
struct GatewayService::Transport
{
    int id = 0;
    bool upload = true;
    QString file;      // the name the record shows
    QString localPath; // the file sent, or the file received
    QString vortaPath; // the file's path at the transfer server
    QString session;   // the upload's session at the transfer server
    QString addr;
    int port = 0;
    QString user;
    QString password;
    // A copy of the service's controls taken when the transport is created. A setter called later
    // changes new transports only, except for the status override, which transportRecord reads
    // from the service itself.
    Controls controls;
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> suspend{false};

    // The record; under the service's mutex.
    QString status = QStringLiteral("comm_initial");
    qint64 size = 0;
    qint64 transferred = 0;
    QString fileID;
    int restartTimes = 0;
    qint64 startTime = 0;
    QElapsedTimer elapsed;
    qint64 speedKbps = 0;
    // The elapsed milliseconds and, below, the file position at the last speed sample; afterChunk
    // measures the next sample from them.
    qint64 speedMark = 0;
    qint64 speedMarkBytes = 0;
    // Set once a leg was dropped on purpose, so that it happens once in a transport and the
    // resumed leg can get through.
    bool dropped = false;
    // Set by run together with the final status. From then on the elapsed time stands still, and
    // suspendAll and cancelAll pass the transport over.
    bool finished = false;
    qint64 finishedAfter = 0; // ms, once finished
};

GatewayService::GatewayService() = default;

// Stopping joins the threads; destroying a std::thread that is still joinable would terminate the
// program.
GatewayService::~GatewayService()
{
    stop();
}

QString GatewayService::baseUrl() const
{
    return QStringLiteral("http://localhost:%1").arg(port()) + Prefix;
}

bool GatewayService::start(quint16 port, bool ipv6, QString *error)
{
    {
        // Cleared before the listeners open. With the flag left over from an earlier stop, a new
        // transport would be cancelled at its first chunk.
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    return m_listeners.start(port, ipv6, [this](httplib::Server &server, LoopbackListeners::Hooks &) { install(server); }, error);
}

// Ends the transports and the listeners in an order that cannot block: first the flags are raised
// and the waiters woken, so that delayed requests and paced or suspended transfers let go, then
// the listeners stop, and the threads are joined last.
void GatewayService::stop()
{
    std::map<int, std::shared_ptr<Transport>> transports;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The copy shares ownership of the transports, so they can be joined after the mutex is
        // released.
        transports = m_transports;
        for (auto &[id, transport] : transports)
            transport->cancel = true;
    }
    m_changed.notify_all();
    m_listeners.stop();
    // Joined without the mutex, because run takes it to store the final status; joining under it
    // would deadlock. A second stop finds these threads no longer joinable and skips them.
    for (auto &[id, transport] : transports) {
        if (transport->thread.joinable())
            transport->thread.join();
    }
}

void GatewayService::setVersion(const QString &version, int build)
{
    std::lock_guard lock(m_mutex);
    m_controls.version = version;
    m_controls.build = build;
}

void GatewayService::setEnding(Ending ending)
{
    std::lock_guard lock(m_mutex);
    m_controls.ending = ending;
}

void GatewayService::setDropLegAfter(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_controls.dropLegAfter = bytes;
}

void GatewayService::setPacing(qint64 bytesPerSecond)
{
    std::lock_guard lock(m_mutex);
    m_controls.pacing = bytesPerSecond;
}

void GatewayService::setRestartMax(int restartMax)
{
    std::lock_guard lock(m_mutex);
    m_controls.restartMax = restartMax;
}

void GatewayService::setReportsSizeZero(bool zero)
{
    std::lock_guard lock(m_mutex);
    m_controls.reportsSizeZero = zero;
}

void GatewayService::setStatusOverride(const std::optional<QString> &status)
{
    std::lock_guard lock(m_mutex);
    m_controls.statusOverride = status;
}

// Finished transports count too: their entries stay in the map, so their records can still be
// asked for.
int GatewayService::transportCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_transports.size());
}

// Waits for an id that does not exist yet as well, so a test may call this before the command
// arrives. Returns false when the time runs out first.
bool GatewayService::waitUntilFinished(int transportID, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this, transportID] {
        const auto it = m_transports.find(transportID);
        return it != m_transports.end() && it->second->finished;
    });
}

std::optional<QJsonObject> GatewayService::record(int transportID) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_transports.find(transportID);
    if (it == m_transports.end())
        return std::nullopt;
    const Transport &transport = *it->second;
    // At least 1 ms, since the average is divided by it. A finished transport uses the time stored
    // at its end, so its average no longer sinks with each poll.
    const qint64 elapsedMs = std::max<qint64>(1, transport.finished ? transport.finishedAfter : transport.elapsed.elapsed());
    // Bytes per second; the record gives kilobits. 5,000,000 bytes in 2000 ms make 2,500,000 bytes
    // per second, shown as an average_speed of 20000.
    const qint64 averageBytes = transport.transferred * 1000 / elapsedMs;
    // Only the "size" member is zeroed; percent and remain_time go on using the real size.
    const qint64 reportedSize = transport.controls.reportsSizeZero ? 0 : transport.size;
    // An empty file has no share to compute, so the status decides: 100 once it starts with
    // "complete", which covers complete_no_diff too, and 0 before that or after an error.
    const double percent = transport.size > 0 ? double(transport.transferred) * 100.0 / double(transport.size)
                                              : (transport.status.startsWith(QLatin1String("complete")) ? 100.0 : 0.0);
    return QJsonObject{
        {QStringLiteral("attribute"), QStringLiteral("file")},
        {QStringLiteral("average_speed"), averageBytes * 8 / 1000},
        {QStringLiteral("commType"), transport.upload ? QStringLiteral("U") : QStringLiteral("D")},
        {QStringLiteral("elapsed_time"), elapsedMs / 1000},
        {QStringLiteral("file"), transport.file},
        {QStringLiteral("file_id"), transport.fileID},
        {QStringLiteral("path"), transport.localPath},
        {QStringLiteral("percent"), percent},
        {QStringLiteral("remain_time"), averageBytes > 0 ? (transport.size - transport.transferred) / averageBytes : 0},
        {QStringLiteral("size"), reportedSize},
        {QStringLiteral("speed"), transport.speedKbps},
        {QStringLiteral("start_time"), transport.startTime},
        {QStringLiteral("status"), transport.status},
        {QStringLiteral("transfered_size"), transport.transferred},
        {QStringLiteral("transport_id"), transport.id},
        {QStringLiteral("restart_max"), transport.controls.restartMax},
        {QStringLiteral("restart_times"), transport.restartTimes},
    };
}

// True when the whole delay passed, false as soon as the service stops. The flag is tested before
// waiting, so a call made during a stop returns at once.
bool GatewayService::waitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping; });
}

void GatewayService::install(httplib::Server &server)
{
    server.Get(Prefix.toStdString() + "/app", [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response, &GatewayService::app);
    });
    // The optional minus sign lets an id such as -1 reach transportRecord, which answers that this
    // transport was not found, instead of falling to the general answer below.
    server.Get(Prefix.toStdString() + "/transports/(-?[0-9]+)",
               [this](const httplib::Request &request, httplib::Response &response) {
                   handle(request, response, &GatewayService::transportRecord);
               });
    server.Post(Prefix.toStdString() + "/transports", [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response, &GatewayService::createTransport);
    });
    // Unknown paths go through handle as well, so they are logged and a fault can be set for them.
    const auto notFound = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response, [](GatewayService *, const httplib::Request &, httplib::Response &answer) {
            sendGatewayError(answer, 404, 1, QStringLiteral("not found"));
        });
    };
    // The patterns that match everything must be registered last: httplib takes the first pattern
    // that fits, so placed earlier they would hide the real routes.
    server.Get(".*", notFound);
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Delete(".*", notFound);
    server.set_tcp_nodelay(true);
}

// The way every route here is entered: it logs the request, lets a fault delay or replace the
// answer, and otherwise calls the route. The status is added to the log entry at the end.
void GatewayService::handle(const httplib::Request &request, httplib::Response &response,
                            const std::function<void(GatewayService *, const httplib::Request &, httplib::Response &)> &route)
{
    LoggedRequest entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.method = fromStd(request.method);
    entry.path = QUrl::fromPercentEncoding(QByteArray::fromStdString(request.path));
    entry.target = QByteArray::fromStdString(request.target);
    for (const auto &[name, value] : request.headers)
        entry.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    entry.body = redactedBody(request.body);
    entry.remoteAddress = fromStd(request.remote_addr);
    entry.localAddress = fromStd(request.local_addr);
    // Logged before any fault or delay, so a request that is still waiting can already be seen in
    // the log. The sequence number finds the entry again once the status is known.
    const quint64 sequence = m_log.append(std::move(entry));

    const std::optional<Fault> fault = m_faults.take(fromStd(request.method),
                                                     QUrl::fromPercentEncoding(QByteArray::fromStdString(request.path)), http::query(request));
    // The delay comes first and combines with the rest: a fault with only a delay slows the normal
    // route down, one with a handler or status answers in its place. A handler wins over a status,
    // and a stop during the delay gives 503.
    if (fault && fault->delay.count() > 0 && !waitUnlessStopping(fault->delay)) {
        response.status = 503;
    } else if (fault && fault->handler) {
        fault->handler(request, response);
    } else if (fault && fault->status > 0) {
        response.status = fault->status;
        response.set_content(fault->body.toStdString(), fault->contentType.toStdString());
    } else {
        route(this, request, response);
    }
    m_log.setStatus(sequence, response.status);
}

void GatewayService::app(const httplib::Request &, httplib::Response &response)
{
    std::lock_guard lock(m_mutex);
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("version"), m_controls.version},
                                              {QStringLiteral("build"), m_controls.build}});
}

void GatewayService::transportRecord(const httplib::Request &request, httplib::Response &response)
{
    const int id = http::pathArgument(request, 1).toInt();
    // record locks the mutex by itself, so the override below is read under a separate lock.
    std::optional<QJsonObject> found = record(id);
    if (!found) {
        sendGatewayError(response, 404, 1, QStringLiteral("transport %1 not found").arg(id));
        return;
    }
    {
        // The override changes only what is answered over HTTP, and does so for transports already
        // running. record keeps giving the real status to callers inside the program.
        std::lock_guard lock(m_mutex);
        if (m_controls.statusOverride)
            found->insert(QStringLiteral("status"), *m_controls.statusOverride);
    }
    http::sendJson(response, 200, *found);
}

// Checks a command completely before anything is created, so a refused one leaves no transport
// behind. An accepted one is answered with 201 while its thread is still at work; errors of the
// transfer itself appear only in the record.
void GatewayService::createTransport(const httplib::Request &request, httplib::Response &response)
{
    bool isObject = false;
    const QJsonObject command = http::jsonBody(request, &isObject);
    const QString name = command.value(QStringLiteral("command")).toString();
    if (!isObject || !command.value(QStringLiteral("command")).isString()) {
        sendGatewayError(response, 400, 2, QStringLiteral("no command"));
        return;
    }
    // The two commands for all transports need no server or paths, so they are answered before
    // those are checked.
    if (name == QLatin1String("suspend_all")) {
        suspendAll();
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}});
        return;
    }
    if (name == QLatin1String("cancel_all")) {
        cancelAll();
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}});
        return;
    }
    const bool upload = name == QLatin1String("file_send_direct");
    if (!upload && name != QLatin1String("file_receive_direct")) {
        sendGatewayError(response, 400, 2, QStringLiteral("unknown command: ") + name);
        return;
    }

    const QJsonObject server = command.value(QStringLiteral("server")).toObject();
    if (const QString refusal = serverRefusal(server); !refusal.isEmpty()) {
        sendGatewayError(response, 400, 2, refusal);
        return;
    }
    const QString file = command.value(QStringLiteral("file")).toString();
    const QString place = command.value(upload ? QStringLiteral("send_path") : QStringLiteral("recv_path")).toString();
    // The two directions swap the roles of the paths. For an upload "file" is local and absolute
    // and the place is a folder on the server; for a download "file" is the server's path and the
    // place an absolute local folder.
    const bool valid = upload ? QDir::isAbsolutePath(file) && place.startsWith(QLatin1Char('/'))
                              : TransferPeer::isValidPath(file) && QDir::isAbsolutePath(place);
    if (!valid) {
        sendGatewayError(response, 400, 2, upload ? QStringLiteral("invalid file or send_path")
                                                  : QStringLiteral("invalid file or recv_path"));
        return;
    }

    // When neither protocol is TCP the port stays 0. That is no reason to refuse the command: the
    // transport is created, and its thread refuses to connect.
    auto transport = std::make_shared<Transport>();
    transport->upload = upload;
    transport->addr = server.value(QStringLiteral("addr")).toString();
    transport->user = server.value(QStringLiteral("user")).toString();
    transport->password = server.value(QStringLiteral("password")).toString();
    // Only TCP is spoken: the first protocol that is TCP picks the port.
    if (server.value(QStringLiteral("proto")).toString() == QLatin1String("TCP"))
        transport->port = server.value(QStringLiteral("port")).toInt();
    else if (server.value(QStringLiteral("alt_proto")).toString() == QLatin1String("TCP"))
        transport->port = server.value(QStringLiteral("alt_port")).toInt();
    if (upload) {
        transport->localPath = file;
        transport->file = QFileInfo(file).fileName();
        // "/docs" and "/docs/" both give "/docs/a.bin" for a local file named a.bin.
        transport->vortaPath = (place.endsWith(QLatin1Char('/')) ? place : place + QLatin1Char('/')) + transport->file;
        // A fresh session for each upload keeps two uploads of the same file from sharing one
        // received offset at the server.
        transport->session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    } else {
        transport->vortaPath = file;
        // "/docs/a.bin" gives "a.bin". Without a slash lastIndexOf returns -1, and the text from 0
        // on is the whole name.
        transport->file = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
        transport->localPath = QDir(place).filePath(transport->file);
    }
    transport->startTime = QDateTime::currentSecsSinceEpoch();
    transport->elapsed.start();
    {
        // The id, the controls, the map entry and the thread are set under one lock. stop copies
        // the map under the same mutex, so it cannot find an entry whose thread member is still
        // being assigned. The thread's lambda holds a share of the transport, which keeps it alive
        // while it runs.
        std::lock_guard lock(m_mutex);
        transport->id = m_nextTransportID++;
        transport->controls = m_controls;
        m_transports.emplace(transport->id, transport);
        transport->thread = std::thread([this, transport] { run(transport); });
    }
    response.set_header("Location", (Prefix + QStringLiteral("/transports/%1").arg(transport->id)).toStdString());
    http::sendJson(response, 201, QJsonObject{{QStringLiteral("transport_id"), transport->id}});
}

// Only raises a flag. The transport's thread sees it at its next afterChunk, or at once when it is
// waiting there for its pace, and then parks in interrupted until it is cancelled.
void GatewayService::suspendAll()
{
    std::lock_guard lock(m_mutex);
    for (auto &[id, transport] : m_transports) {
        if (!transport->finished)
            transport->suspend = true;
    }
    m_changed.notify_all();
}

void GatewayService::cancelAll()
{
    std::lock_guard lock(m_mutex);
    // A suspended transport is not finished, since its thread is still waiting in interrupted, so
    // this reaches it and lets it end with "cancel".
    for (auto &[id, transport] : m_transports) {
        if (!transport->finished)
            transport->cancel = true;
    }
    m_changed.notify_all();
}

namespace {

// The check of everything sent so far, in order. A leg that resumes behind what was checked (the
// server had less than was sent) checks the file again up to where it resumes.
class CheckTracker
{
public:
    void add(qint64 position, const char *data, qint64 length)
    {
        // Only bytes that begin exactly where the check stands may be added, as a CRC depends on
        // their order. rewind brings both to the same position before a leg starts.
        if (position != m_upTo)
            return;
        m_check.add(data, size_t(length));
        m_upTo += length;
    }
    // Brings the check to `offset`. A CRC cannot be taken back, so unless it already stands there
    // it starts over from the file's beginning. With 655360 bytes checked and 589824 received by
    // the server, the first 589824 bytes are read again in nine chunks. Returns false when the
    // file cannot be opened or ends before `offset`.
    bool rewind(const QString &filePath, qint64 offset)
    {
        if (offset == m_upTo)
            return true;
        m_check.reset();
        m_upTo = 0;
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray chunk(qsizetype(GatewayChunkSize), Qt::Uninitialized);
        while (m_upTo < offset) {
            // The limit keeps the last read from running past `offset`, which would put bytes into
            // the check that the leg then adds again.
            const qint64 read = file.read(chunk.data(), std::min<qint64>(chunk.size(), offset - m_upTo));
            if (read <= 0)
                return false;
            m_check.add(chunk.constData(), size_t(read));
            m_upTo += read;
        }
        return true;
    }
    QByteArray hex() const { return m_check.hex(); }

private:
    Crc32c m_check;
    qint64 m_upTo = 0;
};

// Where the transfer server stands with a session: the status of its answer and the bytes it
// received; none when it cannot be asked.
std::optional<std::pair<int, qint64>> sessionOffset(httplib::Client &client, const std::string &sessionPath)
{
    const auto result = client.Get(sessionPath);
    if (!result)
        return std::nullopt;
    // A body that is not JSON or has no "received" counts as 0. For that reason the status is
    // returned too: after a broken leg runUpload accepts only a 200, so an error answer is not
    // mistaken for a server that stands at 0.
    const qint64 received = QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                                .object().value(QStringLiteral("received")).toInteger();
    return std::make_pair(result->status, received);
}

// The headers of a leg's request: the sign-in, and the range when it goes on from `offset`.
QList<QPair<QByteArray, QByteArray>> legHeaders(const QByteArray &authorization, qint64 offset)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", authorization}};
    if (offset > 0)
        headers.append({"Range", "bytes=" + QByteArray::number(offset) + '-'});
    return headers;
}

// Opens the received file for a leg that goes on from `offset`; -1 when it cannot.
int openLeg(const QString &localPath, qint64 offset)
{
    // The received file replaces one of its name in the folder, but never through a link.
    const int flags = (offset == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY) | O_CLOEXEC | O_NOFOLLOW;
    // Only the first leg may create the file. If it is gone when a later leg starts, the open
    // fails and the download ends, rather than going on in a new file that lacks its beginning.
    const int fd = ::open(QFile::encodeName(localPath).constData(), flags, 0644);
    // Truncated only when it holds more than the leg goes on from: truncating a file to nothing
    // makes ext4 start writing all of it back when it is closed, which the transfer waits for.
    struct stat st;
    // The tests stop at the first failure, so no call is made on a descriptor that did not open.
    // After them the file is exactly `offset` bytes long and writing goes on from its end.
    if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_size != offset && ::ftruncate(fd, offset) != 0)
        || ::lseek(fd, offset, SEEK_SET) != offset) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The end of a transfer a leg's answer means, when it means one: a file that could not be
// written, a refused sign-in, an object that is not there or a server that never answered.
std::optional<QString> legFailure(bool written, int status, qint64 offset, qint64 size)
{
    // Looked at first, because a failed write also breaks the leg off, and the server's good
    // status would hide the cause.
    if (!written)
        return QStringLiteral("err_make_dir");
    if (status == 401)
        return QStringLiteral("err_login_fail");
    // Status 0 stands for no answer and is left to the next test. Any answer other than 200 or 206
    // is final, on a resumed leg as well.
    if (status == 404 || (status != 0 && status != 200 && status != 206))
        return QStringLiteral("err_recv_req");
    // Ends the transfer only when nothing has ever been received. If the server falls silent on a
    // leg that goes on from 1048576, none of the tests apply, and runDownload counts it as a break
    // it may resume from.
    if (status == 0 && offset == 0 && size < 0)
        return QStringLiteral("err_connection_failed");
    return std::nullopt;
}

// The timeouts keep a silent server from holding a transport's thread forever: a read or write
// that stalls for 30 seconds fails and is handled like any broken leg.
void configure(httplib::Client &client, const QString &user, const QString &password)
{
    client.set_basic_auth(user.toStdString(), password.toStdString());
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    client.set_write_timeout(30, 0);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
}

} // namespace

// Takes the mutex, so it must not be called with it held.
void GatewayService::setStatus(Transport &transport, const QString &status)
{
    std::lock_guard lock(m_mutex);
    transport.status = status;
    m_changed.notify_all();
}

// Size and status change under one lock, so a poll cannot see a download as transferring while its
// size is still 0.
void GatewayService::startTransferring(Transport &transport, qint64 size)
{
    std::lock_guard lock(m_mutex);
    transport.size = size;
    transport.status = QStringLiteral("comm_transferring");
    m_changed.notify_all();
}

// The body of a transport's thread. The transfer runs without the mutex and returns its final
// status as text; that status, the finished flag and the frozen time are then stored in one step,
// so whoever waitUntilFinished wakes finds a complete record.
void GatewayService::run(const std::shared_ptr<Transport> &transport)
{
    const QString status = transport->upload ? runUpload(*transport) : runDownload(*transport);
    std::lock_guard lock(m_mutex);
    transport->status = status;
    transport->finished = true;
    transport->finishedAfter = transport->elapsed.elapsed();
    transport->speedKbps = 0;
    m_changed.notify_all();
}

// Stores the progress and decides how the leg goes on: any result but `more` makes the caller
// break it off. `position` counts from the start of the file, `legBytes` only what this leg moved,
// to match `legClock`, which starts anew with each leg.
GatewayService::LegEnd GatewayService::afterChunk(Transport &transport, qint64 position, qint64 legBytes,
                                                  const QElapsedTimer &legClock)
{
    std::unique_lock lock(m_mutex);
    transport.transferred = position;
    const qint64 now = transport.elapsed.elapsed();
    // The speed is sampled over at least half a second to keep it steady. Bits per millisecond are
    // kilobits per second: 1,000,000 bytes in 500 ms give 16000.
    if (now - transport.speedMark >= 500) {
        transport.speedKbps = (position - transport.speedMarkBytes) * 8 / std::max<qint64>(1, now - transport.speedMark);
        transport.speedMark = now;
        transport.speedMarkBytes = position;
    }
    const Controls &controls = transport.controls;
    if (controls.pacing > 0) {
        // Ahead of the pace: wait, but not through a cancel, a suspend or the end of the service.
        const qint64 due = legBytes * 1000 / controls.pacing;
        // At a pacing of 1,000,000 bytes per second, 262144 bytes are due after 262 ms; with the
        // leg's clock at 100 the thread waits 162 ms. The wait releases the mutex, so records can
        // be read meanwhile.
        const qint64 ahead = due - legClock.elapsed();
        if (ahead > 0) {
            m_changed.wait_for(lock, std::chrono::milliseconds(ahead),
                               [this, &transport] { return m_stopping || transport.cancel || transport.suspend; });
        }
    }
    // Tested after the wait, so a request that cut it short takes effect now and not one chunk
    // later. Cancel comes before suspend, so a transport with both flags ends instead of parking.
    if (transport.cancel || m_stopping)
        return LegEnd::cancelled;
    if (transport.suspend)
        return LegEnd::suspended;
    if (controls.ending == Ending::errNetwork || controls.ending == Ending::cancel) {
        // The forced endings strike at the first look in the second half: with 1,000,000 bytes in
        // all, a position of 458752 goes on and 524288 ends the leg.
        if (position * 2 >= transport.size)
            return LegEnd::ended;
    }
    // Strikes at the first look at or past the mark: with 100000 set, an upload in 64 KiB chunks
    // drops at 131072. Every later position is past the mark too, so without the flag each resumed
    // leg would be dropped again.
    if (controls.dropLegAfter > 0 && !transport.dropped && position >= controls.dropLegAfter) {
        transport.dropped = true;
        return LegEnd::dropped;
    }
    return LegEnd::more;
}

// Turns the reason a leg was broken off into the transport's final status. For a suspend it does
// not return until a cancel or a stop, so the thread stays alive and the record shows "suspend"
// for that long.
QString GatewayService::interrupted(Transport &transport, LegEnd end)
{
    if (end == LegEnd::ended)
        return transport.controls.ending == Ending::errNetwork ? QStringLiteral("err_network") : QStringLiteral("cancel");
    if (end == LegEnd::suspended) {
        setStatus(transport, QStringLiteral("suspend"));
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this, &transport] { return m_stopping || transport.cancel; });
    }
    return QStringLiteral("cancel");
}

bool GatewayService::mayResume(Transport &transport)
{
    std::lock_guard lock(m_mutex);
    // Counts the break before comparing, so the refused one is counted too. With a restartMax of
    // 3, three breaks are resumed and the fourth ends the transfer, leaving restart_times at 4.
    return ++transport.restartTimes <= transport.controls.restartMax && !m_stopping;
}

// Called with the mutex held at the end of both directions, so it must not lock; it needs only the
// transport's own copy of the controls.
QString GatewayService::completed(const Transport &transport) const
{
    return transport.controls.ending == Ending::completeNoDiff ? QStringLiteral("complete_no_diff")
                                                               : QStringLiteral("complete");
}

// Sends the file in legs, each one PUT from the offset the server reports to the end of the file,
// and then asks for a commit. The server's count of received bytes decides where the next leg
// starts, not what was sent here, since bytes already written may not have arrived.
QString GatewayService::runUpload(Transport &transport)
{
    QFile source(transport.localPath);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("err_sytem");
    const qint64 size = source.size();
    {
        // Stored before any connection is tried, so the record shows the file's size even when the
        // server cannot be reached.
        std::lock_guard lock(m_mutex);
        transport.size = size;
    }
    if (transport.port <= 0 || !isLoopback(transport.addr))
        return QStringLiteral("err_connection_failed");
    setStatus(transport, QStringLiteral("comm_connecting"));

    httplib::Client client(transport.addr.toStdString(), transport.port);
    configure(client, transport.user, transport.password);
    const std::string sessionPath = "/sessions/" + transport.session.toStdString();
    const auto askOffset = [&client, &sessionPath] { return sessionOffset(client, sessionPath); };
    auto answer = askOffset();
    // No answer to the first question ends the upload at once; the restarts allowed by mayResume
    // are for legs that break later.
    if (!answer)
        return QStringLiteral("err_connection_failed");
    if (answer->first == 401)
        return QStringLiteral("err_login_fail");
    qint64 offset = answer->second;

    CheckTracker check;
    QByteArray buffer(qsizetype(GatewayChunkSize), Qt::Uninitialized);
    int mismatches = 0;
    setStatus(transport, QStringLiteral("comm_transferring"));
    // An empty file needs no leg: the loop is skipped and the commit follows at once, with the
    // check of no bytes.
    while (offset < size) {
        if (!check.rewind(transport.localPath, offset))
            return QStringLiteral("err_sytem");
        LegEnd end = LegEnd::more;
        QElapsedTimer legClock;
        legClock.start();
        const auto result = client.Put(
            sessionPath + "?offset=" + std::to_string(offset), {}, size_t(size - offset),
            [&](size_t bodyOffset, size_t length, httplib::DataSink &sink) {
                // httplib counts from the start of this request's body. In a leg from 589824, a
                // bodyOffset of 65536 is position 655360 in the file.
                const qint64 position = offset + qint64(bodyOffset);
                if (source.pos() != position && !source.seek(position))
                    return false;
                const qint64 read = source.read(buffer.data(), qint64(std::min(length, GatewayChunkSize)));
                // Nothing to read means the file became shorter after its size was taken. The
                // announced length can then not be met, so the leg is broken off.
                if (read <= 0 || !sink.write(buffer.constData(), size_t(read)))
                    return false;
                // Checked from the same buffer that was just sent, so the file need not be read a
                // second time unless a leg resumes elsewhere.
                check.add(position, buffer.constData(), read);
                end = afterChunk(transport, position + read, qint64(bodyOffset) + read, legClock);
                return end == LegEnd::more;
            },
            "application/octet-stream");
        // A drop is left to the resume below; the other reasons end the upload. The session is
        // deleted first, because interrupted may wait for a long time on a suspended transfer.
        if (end != LegEnd::more && end != LegEnd::dropped) {
            client.Delete(sessionPath);
            return interrupted(transport, end);
        }
        if (result && result->status == 401)
            return QStringLiteral("err_login_fail");
        // These conflicts do not use up a restart. The count runs over the whole upload, and from
        // the eleventh on they are treated as broken legs, so two sides that never agree cannot
        // loop forever.
        if (result && result->status == 409 && end == LegEnd::more && ++mismatches <= 10) {
            // Out of step with the server (it was still reading the last leg): ask again.
            answer = askOffset();
            if (!answer || answer->first != 200)
                return QStringLiteral("err_network");
            offset = answer->second;
            continue;
        }
        // Even after a full answer the server's count is taken. If it is below the size, the loop
        // sends the rest in another leg.
        if (result && result->status == 200 && end == LegEnd::more) {
            offset = QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                         .object().value(QStringLiteral("received")).toInteger();
            continue;
        }
        // The leg broke off: go on from where the server stands.
        if (!mayResume(transport))
            return QStringLiteral("err_network");
        // After a break only a 200 is good enough, since a session that is no longer there could
        // not be continued from its offset.
        answer = askOffset();
        if (!answer || answer->first != 200)
            return QStringLiteral("err_network");
        offset = answer->second;
    }

    setStatus(transport, QStringLiteral("comm_hash_checking"));
    return commitUpload(transport, client, sessionPath, size, check.hex());
}

// Asks the transfer server to keep what it received as the object, once size and check match.
QString GatewayService::commitUpload(Transport &transport, httplib::Client &client, const std::string &sessionPath, qint64 size,
                                     const QByteArray &check)
{
    const QJsonObject commit{{QStringLiteral("path"), transport.vortaPath},
                             {QStringLiteral("size"), size},
                             {QStringLiteral("crc32c"), QString::fromLatin1(check)}};
    const auto result = client.Post(sessionPath + "/commit",
                                    QJsonDocument(commit).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    if (!result)
        return QStringLiteral("err_network");
    // Told apart from other refusals, so that the record shows a mismatch of the content as
    // err_hash_ng and not as a general err_transfer.
    if (result->status == 422)
        return QStringLiteral("err_hash_ng");
    if (result->status != 200)
        return QStringLiteral("err_transfer");
    // Held only from here on, after the request is done, so polls are not blocked while the server
    // works on the commit.
    std::lock_guard lock(m_mutex);
    transport.fileID = QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                           .object().value(QStringLiteral("sid")).toString();
    return completed(transport);
}

// Fetches the object in legs that append to one local file, each asking for the range from
// `position` on. Size, sid and the server's check are taken from the first good answer, and the
// finished file is compared with them at the end.
QString GatewayService::runDownload(Transport &transport)
{
    const QFileInfo target(transport.localPath);
    // The folder must already exist; it is not created here.
    if (!QFileInfo(target.absolutePath()).isDir())
        return QStringLiteral("err_check_dir");
    if (transport.port <= 0 || !isLoopback(transport.addr))
        return QStringLiteral("err_connection_failed");
    setStatus(transport, QStringLiteral("comm_connecting"));

    const QByteArray objectTarget = "/objects?path=" + QUrl::toPercentEncoding(transport.vortaPath);
    const QByteArray authorization = "Basic " + (transport.user + QLatin1Char(':') + transport.password).toUtf8().toBase64();

    // Each leg goes on where the last one ended, so the check runs on over every leg.
    Crc32c check;
    qint64 position = 0;
    // Negative until a good answer has come. legFailure uses this to tell a server that never
    // answered from one that broke off.
    qint64 size = -1;
    QString sid;
    QByteArray serverCheck;
    for (;;) {
        const qint64 offset = position;
        const int fd = openLeg(transport.localPath, offset);
        if (fd < 0)
            return QStringLiteral("err_make_dir");
        LegEnd end = LegEnd::more;
        int status = 0;
        bool written = true;
        qint64 checked = offset;
        QElapsedTimer legClock;
        legClock.start();
        bool answered = false;
        {
            // Writing and checking run beside the socket reads, on the writer's thread.
            PipelinedFileWriter out(fd, check);
            StreamingGet::get(
                transport.addr, transport.port, objectTarget, legHeaders(authorization, offset),
                [&](const StreamingGet::Response &response) {
                    status = response.status;
                    // Refuses the body of an error answer, so it does not end up in the file. The
                    // status is kept for legFailure to judge.
                    if (status != 200 && status != 206)
                        return false;
                    // Only the first good answer may set these. The Content-Length of a ranged
                    // answer covers just the rest: an object of 10,000,000 bytes resumed at
                    // 4,000,000 would announce 6,000,000.
                    if (size < 0) {
                        size = response.header("Content-Length").toLongLong();
                        sid = QString::fromLatin1(response.header("X-Object-Sid"));
                        serverCheck = response.header("X-Content-CRC32C").toLower();
                        startTransferring(transport, size);
                    }
                    return true;
                },
                [&](const char *data, size_t length) {
                    if (!out.accept(data, length)) {
                        written = false;
                        return false;
                    }
                    position += qint64(length);
                    // Progress, pace and controls are looked at every 256 KiB and at the end.
                    if (position - checked < ReportEvery && position != size)
                        return true;
                    checked = position;
                    // The leg's own bytes are passed separately, so the pace does not count what
                    // earlier legs brought.
                    end = afterChunk(transport, position, position - offset, legClock);
                    return end == LegEnd::more;
                },
                &answered, [&out] { return out.space(); });
            // finish stands on the left so that it runs even when a write has already failed. It
            // has to come before the check is used again, because the writer's thread feeds it.
            written = out.finish() && written;
        }
        if (const std::optional<QString> failure = legFailure(written, status, offset, size))
            return *failure;
        if (end != LegEnd::more && end != LegEnd::dropped)
            return interrupted(transport, end);
        // A leg that stops short, or is dropped on purpose, does not get out here. It goes to
        // mayResume, and the next round opens the file at the position reached.
        if (answered && size >= 0 && position >= size && end == LegEnd::more)
            break;
        if (!mayResume(transport))
            return QStringLiteral("err_network");
    }

    setStatus(transport, QStringLiteral("comm_hash_checking"));
    // The length is compared as well, because the loop also ends when more bytes came than were
    // announced.
    if (position != size || check.hex() != serverCheck)
        return QStringLiteral("err_hash_ng");
    std::lock_guard lock(m_mutex);
    transport.fileID = sid;
    return completed(transport);
}

} // namespace ferrow::dev
