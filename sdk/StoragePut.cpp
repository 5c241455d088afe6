#include "StoragePut.h"

#include "KVTHTTPConnectionPool.h"
#include "KVTHTTPError.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>

namespace ferrow {

namespace {

Error transportError(QNetworkReply::NetworkError error)
{
    return kvt::KVTHTTPError::transportError(error, QString(), QUrl(), false);
}

constexpr qsizetype MaximumHeadSize = kvt::KVTHTTPConnectionPool::MaximumHeadSize;
constexpr qsizetype MaximumChunkLine = kvt::KVTHTTPConnectionPool::MaximumChunkLine;

} // namespace

std::optional<QByteArray> StoragePut::Answer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

StoragePut::StoragePut(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QIODevice *body, qint64 length,
                       std::chrono::milliseconds idleTimeout, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_body(body)
    , m_length(length)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeout);
    const auto timedOut = [this] {
        if (m_draining) {
            // The answer's head was all the transfer needed; the connection is not kept.
            m_keep = false;
            finish(m_answer, std::nullopt);
            return;
        }
        fail(transportError(QNetworkReply::TimeoutError));
    };
    connect(&m_idle, &QTimer::timeout, this, timedOut);
    m_answerDeadline.setSingleShot(true);
    m_answerDeadline.setInterval(kvt::answerDeadlineMilliseconds(idleTimeout.count()));
    connect(&m_answerDeadline, &QTimer::timeout, this, timedOut);
}

StoragePut::~StoragePut()
{
    m_done = true;
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void StoragePut::start(Progress progress, Finished finished)
{
    m_progress = std::move(progress);
    m_finished = std::move(finished);
    if (m_url.scheme() != QLatin1String("https") && m_url.scheme() != QLatin1String("http")) {
        fail(transportError(QNetworkReply::ProtocolUnknownError));
        return;
    }
    if (m_connections && m_connections->thread() != thread())
        m_connections = nullptr;
    if (m_body)
        m_bodyStart = m_body->pos();
    open(false);
}

void StoragePut::open(bool fresh)
{
    const bool secure = m_url.scheme() == QLatin1String("https");
    QTcpSocket *kept = m_connections && !fresh ? m_connections->take(StorageConnections::originKey(m_url)) : nullptr;
    m_reused = kept != nullptr;
    if (kept) {
        m_socket = kept;
        m_socket->setParent(this);
    } else if (secure) {
        m_socket = new QSslSocket(this);
        connect(static_cast<QSslSocket *>(m_socket), &QSslSocket::encrypted, this, &StoragePut::connected);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &StoragePut::connected);
    }
    if (secure)
        connect(static_cast<QSslSocket *>(m_socket), &QSslSocket::encryptedBytesWritten, this, [this](qint64) { sendBody(); });
    else
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) { sendBody(); });
    connect(m_socket, &QTcpSocket::readyRead, this, &StoragePut::readAnswer);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &StoragePut::socketError);
    touch();
    if (kept) {
        connected();
        return;
    }
    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    if (secure)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_url.host(), port);
    else
        m_socket->connectToHost(m_url.host(), port);
}

void StoragePut::socketError(QAbstractSocket::SocketError error)
{
    // The server may close right after a complete answer; read what is there first.
    readAnswer();
    if (m_done)
        return;
    if (m_draining) {
        // The answer's head was all the transfer needed; the connection is not kept.
        m_keep = false;
        finish(m_answer, std::nullopt);
        return;
    }
    if (m_answer && error == QAbstractSocket::RemoteHostClosedError && readBody(true))
        return;
    // The server may have closed a kept connection as the request went out: nothing of an
    // answer came, so a request that may be repeated is sent once more on a new connection.
    const bool repeatable = m_method == "PUT" && (m_length == 0 || (m_body && !m_body->isSequential()));
    if (m_reused && !m_retried && repeatable && !m_answering
        && error != QAbstractSocket::SocketTimeoutError && (!m_body || m_body->seek(m_bodyStart))) {
        m_retried = true;
        QTcpSocket *lost = std::exchange(m_socket, nullptr);
        disconnect(lost, nullptr, this, nullptr);
        lost->abort();
        lost->deleteLater();
        m_queued = 0;
        m_written = 0;
        m_headSent = false;
        m_head.clear();
        if (m_progress)
            m_progress(0);
        open(true);
        return;
    }
    fail(transportError(kvt::networkErrorForSocketError(error)));
}

void StoragePut::abort()
{
    m_done = true;
    m_idle.stop();
    m_answerDeadline.stop();
    if (m_socket)
        m_socket->abort();
}

void StoragePut::touch()
{
    m_idle.start();
}

void StoragePut::armAnswerDeadline()
{
    // The body may take its time going out (an interim answer may come before it has); the
    // answer, once it has begun and the body is out, has a bound in all.
    if (m_answering && m_written >= m_length && m_answerDeadline.interval() > 0 && !m_answerDeadline.isActive())
        m_answerDeadline.start();
}

void StoragePut::connected()
{
    touch();
    if (m_connectionCheck) {
        if (const auto refusal = m_connectionCheck(*m_socket)) {
            fail(*refusal);
            return;
        }
    }
    if (!m_reused)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray head = kvt::requestHead(m_method, m_url);
    // Without kept connections the server is told that this one ends with the answer.
    head += "Content-Length: " + QByteArray::number(m_length) + (m_connections ? "\r\n" : "\r\nConnection: close\r\n");
    for (const auto &[name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    // The head goes out with the body's first piece, in one write: a server need not wait for
    // the body's first bytes after the head.
    m_head = head;
    m_headSent = true;
    sendBody();
    if (!m_head.isEmpty() && !m_done && m_socket)
        m_socket->write(std::exchange(m_head, QByteArray())); // no body
}

qint64 StoragePut::waiting() const
{
    qint64 bytes = m_socket->bytesToWrite();
    if (const auto *secure = qobject_cast<const QSslSocket *>(m_socket))
        bytes += secure->encryptedBytesToWrite();
    return bytes;
}

void StoragePut::sendBody()
{
    if (m_done || !m_socket || !m_headSent)
        return;
    // What the connection has taken of the body: all that was queued but what still waits.
    const qint64 sent = std::clamp<qint64>(m_queued - waiting(), 0, m_queued);
    if (sent > m_written) {
        m_written = sent;
        armAnswerDeadline();
        touch();
        if (m_progress)
            m_progress(m_written);
    }
    QByteArray chunk;
    while (m_queued < m_length && waiting() < MaximumBuffered) {
        chunk.resize(qsizetype(std::min(ChunkSize, m_length - m_queued)));
        const qint64 got = m_body ? m_body->read(chunk.data(), chunk.size()) : -1;
        if (got <= 0) {
            // The device tells why (a file that ended before the part did).
            fail(transportError(QNetworkReply::UnknownContentError));
            return;
        }
        if (!m_head.isEmpty()) {
            m_head.append(chunk.constData(), got);
            m_socket->write(std::exchange(m_head, QByteArray()));
        } else {
            m_socket->write(chunk.constData(), got);
        }
        m_queued += got;
    }
}

void StoragePut::readAnswer()
{
    if (m_done || !m_socket)
        return;
    const QByteArray got = m_socket->readAll();
    if (!got.isEmpty()) {
        m_answering = true;
        armAnswerDeadline();
        m_received += got;
        touch();
    }
    if (m_answer) {
        readBody(false);
        return;
    }
    // Interim answers (100 Continue) come before the final one; all their heads share one bound.
    for (;;) {
        const qsizetype end = m_received.indexOf("\r\n\r\n", m_scanned);
        if (m_headBytes + (end < 0 ? m_received.size() : end) > MaximumHeadSize) {
            fail(kvt::KVTHTTPError::oversizedAnswerError(
                QStringLiteral("The answer's head is longer than %1 bytes.").arg(MaximumHeadSize), QUrl()));
            return;
        }
        if (end < 0) {
            // What came is looked at once: the next look starts where this one stopped.
            m_scanned = std::max<qsizetype>(0, m_received.size() - 3);
            return;
        }
        m_scanned = 0;
        m_headBytes += end + 4;
        const QList<QByteArray> lines = m_received.left(end).split('\n');
        m_received.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok) {
            fail(transportError(QNetworkReply::ProtocolFailure));
            return;
        }
        if (status >= 100 && status < 200)
            continue;
        Answer answer;
        answer.status = status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        m_keep = keepsConnection(statusLine.value(0), answer);
        if (m_bodyLimit < 0) {
            // The body is not needed: it is read only to keep a connection, and only a short one.
            const qint64 length = answer.header("Content-Length").value_or("-1").toLongLong();
            const bool bodyless = answer.status == 204 || answer.status == 304 || length == 0;
            m_draining = m_keep && !bodyless && length > 0 && length <= MaximumDrained;
            m_keep = m_keep && ((bodyless && m_received.isEmpty()) || m_draining);
            if (!m_draining) {
                finish(answer, std::nullopt);
                return;
            }
        }
        const std::optional<QByteArray> length = answer.header("Content-Length");
        if (!m_draining && length && length->trimmed().toLongLong() > m_bodyLimit) {
            fail(tooLong());
            return;
        }
        m_answer = answer;
        readBody(false);
        return;
    }
}

Error StoragePut::tooLong() const
{
    return kvt::KVTHTTPError::oversizedAnswerError(
        QStringLiteral("The answer's body is longer than %1 bytes.").arg(m_draining ? MaximumDrained : m_bodyLimit), QUrl());
}

void StoragePut::cancel()
{
    fail(Error(Error::NetworkDomain, Error::Cancelled));
}

bool StoragePut::keepsConnection(const QByteArray &version, const Answer &answer) const
{
    if (!m_connections || version != "HTTP/1.1" || m_queued < m_length || waiting() > 0)
        return false;
    if (answer.header("Connection").value_or(QByteArray()).toLower().contains("close"))
        return false;
    // Its body's end must be known: by its length, its last chunk, or its status.
    return answer.header("Content-Length") || answer.status == 204 || answer.status == 304
        || answer.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked");
}

bool StoragePut::readBody(bool connectionEnded)
{
    const qint64 limit = m_draining ? MaximumDrained : m_bodyLimit;
    if (m_received.size() > limit + MaximumHeadSize) {
        fail(tooLong());
        return true;
    }
    Answer answer = *m_answer;
    if (answer.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked")) {
        // Chunks are decoded as they come: what was decoded is not looked at again.
        qsizetype &at = m_chunkAt;
        for (;;) {
            const qsizetype lineEnd = m_received.indexOf("\r\n", at);
            if ((lineEnd < 0 ? m_received.size() : lineEnd) - at > MaximumChunkLine) {
                fail(kvt::KVTHTTPError::oversizedAnswerError(
                    QStringLiteral("A chunk-size line of the answer is longer than %1 bytes.").arg(MaximumChunkLine), QUrl()));
                return true;
            }
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qint64 size = m_received.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(transportError(QNetworkReply::ProtocolFailure));
                return true;
            }
            if (size == 0) {
                at = lineEnd + 2;
                break; // trailers are not needed
            }
            if (size > limit - m_chunkBody.size()) {
                fail(tooLong());
                return true;
            }
            if (m_received.size() < lineEnd + 2 + size + 2)
                return false;
            m_chunkBody.append(m_received.constData() + lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
        answer.body = std::exchange(m_chunkBody, QByteArray());
        // The connection stays in step when the empty line that ends the trailers (none) is in.
        m_keep = m_keep && m_received.size() == at + 2 && m_received.endsWith("\r\n");
    } else if (const auto length = answer.header("Content-Length")) {
        const qint64 expected = length->toLongLong();
        if (m_received.size() < expected)
            return false;
        answer.body = m_received.left(expected);
        // Bytes beyond the body put the connection out of step.
        m_keep = m_keep && m_received.size() == expected;
    } else if (answer.status == 204 || answer.status == 304) {
        answer.body.clear();
        m_keep = m_keep && m_received.isEmpty();
    } else if (connectionEnded) {
        answer.body = m_received;
    } else {
        return false;
    }
    if (m_draining) {
        answer.body.clear();
    } else if (answer.body.size() > m_bodyLimit) {
        fail(tooLong());
        return true;
    }
    finish(answer, std::nullopt);
    return true;
}

void StoragePut::fail(const Error &error)
{
    finish(std::nullopt, error);
}

void StoragePut::finish(const std::optional<Answer> &answer, const std::optional<Error> &error)
{
    if (m_done)
        return;
    m_done = true;
    m_idle.stop();
    m_answerDeadline.stop();
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        disconnect(socket, nullptr, this, nullptr);
        if (answer && m_keep && m_connections) {
            m_connections->putBack(StorageConnections::originKey(m_url), socket);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    const Finished finished = m_finished;
    if (finished)
        finished(answer, error);
}

} // namespace ferrow

namespace ferrow {

StorageConnections::StorageConnections(QObject *parent)
    : QObject(parent)
{
}

StorageConnections::~StorageConnections()
{
    for (auto &[key, sockets] : m_idle) {
        for (QTcpSocket *socket : sockets) {
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
    }
}

StorageConnections *StorageConnections::of(QObject *owner)
{
    if (auto *found = owner->findChild<StorageConnections *>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    return new StorageConnections(owner);
}

QString StorageConnections::originKey(const QUrl &url)
{
    const bool secure = url.scheme() == QLatin1String("https");
    return url.scheme() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(url.port(secure ? 443 : 80));
}

int StorageConnections::idleConnections() const
{
    int count = 0;
    for (const auto &[key, sockets] : m_idle)
        count += int(sockets.size());
    return count;
}

QTcpSocket *StorageConnections::take(const QString &key)
{
    const auto found = m_idle.find(key);
    while (found != m_idle.end() && !found->second.empty()) {
        // The most recently used first: the one least likely to have been closed meanwhile.
        QTcpSocket *socket = found->second.back();
        found->second.pop_back();
        disconnect(socket, nullptr, this, nullptr);
        if (kvt::isQuietAndOpen(socket))
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void StorageConnections::putBack(const QString &key, QTcpSocket *socket)
{
    std::vector<QTcpSocket *> &idle = m_idle[key];
    if (int(idle.size()) >= MaximumIdlePerOrigin || !kvt::isQuietAndOpen(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    idle.push_back(socket);
    // Closed by the server, or out of step (it wrote without being asked): no longer usable.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { drop(socket); });
}

void StorageConnections::drop(QTcpSocket *socket)
{
    for (auto &[key, sockets] : m_idle)
        std::erase(sockets, socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace ferrow
