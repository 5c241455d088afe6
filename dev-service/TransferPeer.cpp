#include "TransferPeer.h"

#include "DevServiceState.h"
#include "BufferedFileWriter.h"
#include "HttpJson.h"
#include "Crc32c.h"

#include "SafeBase64.h"

#include "core/Dispatch.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>

namespace ferrow::dev {

namespace {

// Pieces that stay in the processor's cache between the disk and the network.
constexpr size_t PeerChunkSize = 64 * 1024;

using http::fromStd;
using httplib::Request;
using httplib::Response;

QString randomHex()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

struct TransferPeer::Session
{
    QString user;
    QString partialPath;
    // Read by the progress question while an upload appends.
    std::atomic<qint64> received{0};
    Crc32c check;
    bool busy = false;
};

TransferPeer::TransferPeer(DevServiceState &state)
    : m_state(state)
{
}

TransferPeer::~TransferPeer()
{
    stop();
}

bool TransferPeer::isValidPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || path.contains(QLatin1Char('\\')))
        return false;
    const QStringList components = path.mid(1).split(QLatin1Char('/'));
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    }
    return true;
}

bool TransferPeer::start(quint16 port, bool ipv6, QString *error)
{
    if (m_storageDir.isEmpty()) {
        m_temporaryRoot = std::make_unique<QTemporaryDir>();
        m_root = m_temporaryRoot->path();
    } else {
        // Objects do not outlive a run: their index is kept in memory only.
        QDir(m_storageDir).removeRecursively();
        m_root = QDir(m_storageDir).absolutePath();
    }
    if (!QDir().mkpath(QDir(m_root).filePath(QStringLiteral("objects")))
        || !QDir().mkpath(QDir(m_root).filePath(QStringLiteral("sessions")))) {
        if (error)
            *error = QStringLiteral("cannot create the transfer server's folder %1").arg(m_root);
        return false;
    }
    return m_listeners.start(port, ipv6, [this](httplib::Server &server, LoopbackListeners::Hooks &) { install(server); }, error);
}

void TransferPeer::stop()
{
    m_listeners.stop();
}

QString TransferPeer::objectFilePath(const QString &sid) const
{
    return QDir(m_root).filePath(QStringLiteral("objects/") + sid);
}

std::optional<TransferPeer::Object> TransferPeer::object(const QString &user, const QString &path) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[sid, object] : m_objects) {
        if (object.user == user && object.path == path)
            return object;
    }
    return std::nullopt;
}

std::optional<TransferPeer::Object> TransferPeer::objectBySid(const QString &sid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_objects.find(sid);
    return it == m_objects.end() ? std::nullopt : std::optional<Object>(it->second);
}

int TransferPeer::objectCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_objects.size());
}

TransferPeer::Object TransferPeer::storeObject(const QString &user, const QString &path, const QString &filePath,
                                               qint64 size, const QByteArray &crc32c)
{
    Object object{randomHex(), user, path, size, crc32c, QString()};
    object.filePath = objectFilePath(object.sid);
    QFile::rename(filePath, object.filePath);
    QStringList replaced;
    {
        std::lock_guard lock(m_mutex);
        // One object per path: a new upload to the same path replaces the old one.
        for (auto it = m_objects.begin(); it != m_objects.end();) {
            if (it->second.user == user && it->second.path == path) {
                replaced << it->second.filePath;
                it = m_objects.erase(it);
            } else {
                ++it;
            }
        }
        m_objects.emplace(object.sid, object);
    }
    // Unlinking gigabytes takes a while: neither the commit's answer nor other requests wait for
    // it. Each object has a file name of its own, so nothing new can land on these paths.
    if (!replaced.isEmpty()) {
        dispatchBackground([replaced] {
            for (const QString &file : replaced)
                QFile::remove(file);
        });
    }
    return object;
}

std::optional<TransferPeer::Object> TransferPeer::putObject(const QString &user, const QString &path,
                                                            const QString &sourceFile, QString *error)
{
    if (!isValidPath(path)) {
        if (error)
            *error = QStringLiteral("not a large-file path");
        return std::nullopt;
    }
    QFile source(sourceFile);
    const QString staging = QDir(m_root).filePath(QStringLiteral("sessions/stage-") + randomHex());
    QFile target(staging);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot copy %1").arg(sourceFile);
        return std::nullopt;
    }
    Crc32c check;
    qint64 size = 0;
    QByteArray chunk;
    while (!(chunk = source.read(qint64(PeerChunkSize))).isEmpty()) {
        check.add(chunk.constData(), size_t(chunk.size()));
        size += chunk.size();
        if (target.write(chunk) != chunk.size()) {
            target.remove();
            if (error)
                *error = QStringLiteral("cannot write the object");
            return std::nullopt;
        }
    }
    target.close();
    return storeObject(user, path, staging, size, check.hex());
}

bool TransferPeer::removeObject(const QString &sid)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_objects.find(sid);
    if (it == m_objects.end())
        return false;
    QFile::remove(it->second.filePath);
    m_objects.erase(it);
    return true;
}

std::optional<std::pair<QJsonObject, QJsonObject>> TransferPeer::userRecordFields(const QString &login) const
{
    const QJsonObject account = m_state.value(QStringLiteral("vorta_accounts")).toObject().value(login).toObject();
    if (account.isEmpty())
        return std::nullopt;
    const auto password = kvt::SafeBase64::encodeWithString(account.value(QStringLiteral("password")).toString());
    if (!password)
        return std::nullopt;
    const QJsonObject user{{QStringLiteral("user"), account.value(QStringLiteral("user"))},
                           {QStringLiteral("password"), *password},
                           {QStringLiteral("bandrate"), account.value(QStringLiteral("bandrate"))},
                           {QStringLiteral("bandwidth"), account.value(QStringLiteral("bandwidth"))}};
    // Only TCP is served: "port" is the first protocol's (the stand-in has no UDP), "alt_port"
    // this server's.
    const QJsonObject server{{QStringLiteral("ipver"), account.value(QStringLiteral("ipver")).toInt(4)},
                             {QStringLiteral("addr"), account.value(QStringLiteral("addr")).toString(QStringLiteral("127.0.0.1"))},
                             {QStringLiteral("port"), int(port())},
                             {QStringLiteral("proto"), account.value(QStringLiteral("proto")).toString(QStringLiteral("TCP"))},
                             {QStringLiteral("alt_port"), int(port())},
                             {QStringLiteral("alt_proto"), account.value(QStringLiteral("alt_proto")).toString(QStringLiteral("TCP"))}};
    return std::make_pair(user, server);
}

std::shared_ptr<TransferPeer::Session> TransferPeer::newSession(const QString &user) const
{
    auto session = std::make_shared<Session>();
    session->user = user;
    session->partialPath = QDir(m_root).filePath(QStringLiteral("sessions/") + randomHex());
    return session;
}

std::optional<QString> TransferPeer::authorize(const httplib::Request &request, httplib::Response &response)
{
    const QString header = http::header(request, "Authorization");
    if (header.startsWith(QLatin1String("Basic "))) {
        const QString decoded = QString::fromUtf8(QByteArray::fromBase64(header.mid(6).toLatin1()));
        const qsizetype colon = decoded.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            const QString user = decoded.left(colon);
            const QString password = decoded.mid(colon + 1);
            const QJsonObject accounts = m_state.value(QStringLiteral("vorta_accounts")).toObject();
            for (const QJsonValue &value : accounts) {
                const QJsonObject account = value.toObject();
                if (account.value(QStringLiteral("user")).toString() == user
                    && DevServiceState::secretsEqual(account.value(QStringLiteral("password")).toString(), password))
                    return user;
            }
        }
    }
    response.set_header("WWW-Authenticate", "Basic realm=\"vorta\"");
    http::sendJson(response, 401, QJsonObject{{QStringLiteral("error"), QStringLiteral("login_failed")}});
    return std::nullopt;
}

void TransferPeer::logRequest(const httplib::Request &request, int status)
{
    LoggedRequest entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.method = fromStd(request.method);
    entry.path = QUrl::fromPercentEncoding(QByteArray::fromStdString(request.path));
    entry.query = http::query(request);
    for (const auto &[name, value] : request.headers) {
        const QByteArray key = QByteArray::fromStdString(name);
        entry.headers.append({key, key.compare("Authorization", Qt::CaseInsensitive) == 0 ? QByteArray("<redacted>")
                                                                                          : QByteArray::fromStdString(value)});
    }
    entry.remoteAddress = fromStd(request.remote_addr);
    entry.localAddress = fromStd(request.local_addr);
    entry.status = status;
    m_log.append(std::move(entry));
}

void TransferPeer::getSession(const Request &request, Response &response)
{
    // Asking opens the session: an empty file is committed without any body. A leg that is
    // still being read (its sender has just gone) is waited for, so the answer holds.
    if (const auto user = authorize(request, response)) {
        std::unique_lock lock(m_mutex);
        auto &held = m_sessions[http::pathArgument(request, 1)];
        if (!held)
            held = newSession(*user);
        const std::shared_ptr<Session> session = held;
        m_idle.wait_for(lock, std::chrono::seconds(5), [&session] { return !session->busy; });
        if (session->busy)
            http::sendJson(response, 409, QJsonObject{{QStringLiteral("error"), QStringLiteral("busy")}});
        else if (session->user == *user)
            http::sendJson(response, 200, QJsonObject{{QStringLiteral("received"), session->received.load()}});
        else
            http::sendJson(response, 404, QJsonObject{{QStringLiteral("error"), QStringLiteral("no_session")}});
    }
    logRequest(request, response.status);
}

void TransferPeer::putSession(const Request &request, Response &response, const httplib::ContentReader &reader)
{
    // A refused leg is drained as the service's own routes drain a refused body
    // (LoopbackListeners::refuseBody): a sender out of step reads the refusal, asks where the
    // server stands and goes on.
    const auto user = authorize(request, response);
    if (!user) {
        LoopbackListeners::refuseBody(request, response, reader);
        logRequest(request, response.status);
        return;
    }
    const QString id = http::pathArgument(request, 1);
    bool ok = false;
    const qint64 offset = http::query(request).queryItemValue(QStringLiteral("offset")).toLongLong(&ok);
    std::shared_ptr<Session> session;
    bool refused = false;
    {
        std::lock_guard lock(m_mutex);
        auto &held = m_sessions[id];
        if (!held)
            held = newSession(*user);
        session = held;
        if (session->user != *user || session->busy || !ok || offset != session->received) {
            http::sendJson(response, 409, QJsonObject{{QStringLiteral("error"), QStringLiteral("offset_mismatch")},
                                                      {QStringLiteral("received"), session->received.load()}});
            refused = true;
        } else {
            session->busy = true;
        }
    }
    if (refused) {
        LoopbackListeners::refuseBody(request, response, reader);
        logRequest(request, 409);
        return;
    }
    const int fd = ::open(QFile::encodeName(session->partialPath).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    {
        BufferedFileWriter file(fd);
        if (written) {
            reader([&](const char *data, size_t length) {
                if (!file.write(data, length)) {
                    written = false;
                    return false;
                }
                // Checked and counted as it arrives: a leg that breaks off still leaves what
                // came, ready for the next leg to continue.
                session->check.add(data, length);
                session->received += qint64(length);
                return true;
            });
            written = file.flush() && written;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        session->busy = false;
    }
    m_idle.notify_all();
    if (!written) {
        http::sendJson(response, 507, QJsonObject{{QStringLiteral("error"), QStringLiteral("write_failed")}});
        // The rest of the body may still be on its way.
        LoopbackListeners::closeAfterAnswer(response);
    } else {
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("received"), session->received.load()}});
    }
    logRequest(request, response.status);
}

void TransferPeer::commitSession(const Request &request, Response &response)
{
    const auto user = authorize(request, response);
    if (!user) {
        logRequest(request, response.status);
        return;
    }
    const QJsonObject body = http::jsonBody(request);
    const QString path = body.value(QStringLiteral("path")).toString();
    const qint64 size = body.value(QStringLiteral("size")).toInteger(-1);
    const QByteArray crc32c = body.value(QStringLiteral("crc32c")).toString().toLatin1().toLower();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(http::pathArgument(request, 1));
        if (it != m_sessions.end() && it->second->user == *user && !it->second->busy) {
            session = it->second;
            m_sessions.erase(it);
        }
    }
    if (!session) {
        http::sendJson(response, 404, QJsonObject{{QStringLiteral("error"), QStringLiteral("no_session")}});
    } else if (!isValidPath(path)) {
        QFile::remove(session->partialPath);
        http::sendJson(response, 400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_path")}});
    } else if (size != session->received || crc32c != session->check.hex()) {
        QFile::remove(session->partialPath);
        http::sendJson(response, 422, QJsonObject{{QStringLiteral("error"), QStringLiteral("hash_mismatch")}});
    } else {
        if (!QFileInfo::exists(session->partialPath))
            QFile(session->partialPath).open(QIODevice::WriteOnly); // an empty file sent no body
        const Object object = storeObject(*user, path, session->partialPath, size, crc32c);
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("sid"), object.sid},
                                                  {QStringLiteral("path"), object.path},
                                                  {QStringLiteral("size"), object.size}});
    }
    logRequest(request, response.status);
}

void TransferPeer::deleteSession(const Request &request, Response &response)
{
    if (const auto user = authorize(request, response)) {
        std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(http::pathArgument(request, 1));
        if (it != m_sessions.end() && it->second->user == *user && !it->second->busy) {
            QFile::remove(it->second->partialPath);
            m_sessions.erase(it);
        }
        http::sendNoContent(response);
    }
    logRequest(request, response.status);
}

void TransferPeer::getObject(const Request &request, Response &response)
{
    const auto user = authorize(request, response);
    if (!user) {
        logRequest(request, response.status);
        return;
    }
    const auto found = object(*user, http::query(request).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded));
    auto file = found ? std::make_shared<QFile>(found->filePath) : nullptr;
    if (!file || !file->open(QIODevice::ReadOnly)) {
        http::sendJson(response, 404, QJsonObject{{QStringLiteral("error"), QStringLiteral("no_such_object")}});
        logRequest(request, 404);
        return;
    }
    if (!request.ranges.empty() && (request.ranges.size() > 1 || request.ranges.front().first >= found->size)) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(found->size));
        logRequest(request, 416);
        return;
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("X-Object-Sid", found->sid.toStdString());
    response.set_header("X-Content-CRC32C", found->crc32c.toStdString());
    if (found->size == 0) {
        response.status = 200;
        response.set_content("", "application/octet-stream");
        logRequest(request, 200);
        return;
    }
    // With a range, the server cuts the body and writes Content-Range itself.
    response.status = request.ranges.empty() ? 200 : 206;
    auto buffer = std::make_shared<QByteArray>(qsizetype(PeerChunkSize), Qt::Uninitialized);
    response.set_content_provider(
        size_t(found->size), "application/octet-stream",
        [file, buffer](size_t offset, size_t length, httplib::DataSink &sink) {
            if (file->pos() != qint64(offset) && !file->seek(qint64(offset)))
                return false;
            const qint64 read = file->read(buffer->data(), qint64(std::min(length, PeerChunkSize)));
            return read > 0 && sink.write(buffer->constData(), size_t(read));
        });
    logRequest(request, response.status);
}

void TransferPeer::install(httplib::Server &server)
{
    server.Get(R"(/sessions/([A-Za-z0-9-]{1,64}))", std::bind_front(&TransferPeer::getSession, this));

    server.Put(R"(/sessions/([A-Za-z0-9-]{1,64}))", std::bind_front(&TransferPeer::putSession, this));

    server.Post(R"(/sessions/([A-Za-z0-9-]{1,64})/commit)", std::bind_front(&TransferPeer::commitSession, this));

    server.Delete(R"(/sessions/([A-Za-z0-9-]{1,64}))", std::bind_front(&TransferPeer::deleteSession, this));

    server.Get("/objects", std::bind_front(&TransferPeer::getObject, this));
}

} // namespace ferrow::dev
