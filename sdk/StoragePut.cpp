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
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(transportError(QNetworkReply::TimeoutError)); });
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
    const bool secure = m_url.scheme() == QLatin1String("https");
    if (!secure && m_url.scheme() != QLatin1String("http")) {
        fail(transportError(QNetworkReply::ProtocolUnknownError));
        return;
    }
    if (secure) {
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, &StoragePut::connected);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64) { sendBody(); });
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &StoragePut::connected);
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) { sendBody(); });
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &StoragePut::readAnswer);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server may close right after a complete answer; read what is there first.
        readAnswer();
        if (!m_done && m_answer && error == QAbstractSocket::RemoteHostClosedError && readBody(true))
            return;
        if (!m_done)
            fail(transportError(kvt::networkErrorForSocketError(error)));
    });
    touch();
    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    if (secure)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_url.host(), port);
    else
        m_socket->connectToHost(m_url.host(), port);
}

void StoragePut::abort()
{
    m_done = true;
    m_idle.stop();
    if (m_socket)
        m_socket->abort();
}

void StoragePut::touch()
{
    m_idle.start();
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
    QByteArray head = kvt::requestHead(m_method, m_url);
    head += "Content-Length: " + QByteArray::number(m_length) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    m_headSent = true;
    sendBody();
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
        m_socket->write(chunk.constData(), got);
        m_queued += got;
    }
}

void StoragePut::readAnswer()
{
    if (m_done || !m_socket)
        return;
    m_received += m_socket->readAll();
    if (!m_received.isEmpty())
        touch();
    if (m_answer) {
        readBody(false);
        return;
    }
    // Interim answers (100 Continue) come before the final one.
    for (;;) {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_received.size() > 64 * 1024)
                fail(transportError(QNetworkReply::ProtocolFailure));
            return;
        }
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
        if (m_bodyLimit < 0) {
            finish(answer, std::nullopt);
            return;
        }
        m_answer = answer;
        readBody(false);
        return;
    }
}

void StoragePut::cancel()
{
    fail(Error(Error::NetworkDomain, Error::Cancelled));
}

bool StoragePut::readBody(bool connectionEnded)
{
    if (m_received.size() > m_bodyLimit + 64 * 1024) {
        fail(transportError(QNetworkReply::ProtocolFailure));
        return true;
    }
    Answer answer = *m_answer;
    if (answer.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked")) {
        QByteArray body;
        qsizetype at = 0;
        for (;;) {
            const qsizetype lineEnd = m_received.indexOf("\r\n", at);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qint64 size = m_received.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(transportError(QNetworkReply::ProtocolFailure));
                return true;
            }
            if (size == 0)
                break; // trailers are not needed
            if (m_received.size() < lineEnd + 2 + size + 2)
                return false;
            body += m_received.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
        answer.body = body;
    } else if (const auto length = answer.header("Content-Length")) {
        const qint64 expected = length->toLongLong();
        if (m_received.size() < expected)
            return false;
        answer.body = m_received.left(expected);
    } else if (answer.status == 204 || answer.status == 304) {
        answer.body.clear();
    } else if (connectionEnded) {
        answer.body = m_received;
    } else {
        return false;
    }
    if (answer.body.size() > m_bodyLimit) {
        fail(transportError(QNetworkReply::ProtocolFailure));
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
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
    const Finished finished = m_finished;
    if (finished)
        finished(answer, error);
}

} // namespace ferrow
