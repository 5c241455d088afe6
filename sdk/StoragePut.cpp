#include "StoragePut.h"

#include "KVTHTTPConnectionPool.h"
#include "KVTHTTPError.h"

#include <QHostInfo>
#include <QIODevice>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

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
    // A line break or a NUL in the method or a header would end its line and start another of
    // the caller's data: such a request is refused before a connection is made, as the pool does.
    if (kvt::breaksRequestLines(m_method, m_headers)) {
        fail(kvt::KVTHTTPError::headerLineBreakError(QUrl()));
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
    QTcpSocket *kept = m_connections && !fresh ? m_connections->take(kvt::KVTHTTPIdleConnections::originKey(m_url)) : nullptr;
    m_reused = kept != nullptr;
    m_connected = false;
    m_reader.emplace(m_bodyLimit < 0 ? MaximumDrained : m_bodyLimit);
    touch();
    if (kept) {
        attach(kept);
        connected();
        return;
    }
    const bool secure = m_url.scheme() == QLatin1String("https");
    if (!m_connectionCheck) {
        attach(secure ? new QSslSocket(this) : new QTcpSocket(this));
        const quint16 port = quint16(m_url.port(secure ? 443 : 80));
        if (secure)
            static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_url.host(), port);
        else
            m_socket->connectToHost(m_url.host(), port);
        return;
    }
    // The check judges one listener: each address of the name is tried in turn, so that another
    // user's listener on one of them does not hide ours on the next.
    m_addresses.clear();
    m_nextAddress = 0;
    m_addressFailure.reset();
    const QHostAddress literal(m_url.host());
    if (!literal.isNull()) {
        m_addresses.append(literal);
        connectNext();
        return;
    }
    QHostInfo::lookupHost(m_url.host(), this, [this](const QHostInfo &info) {
        if (m_done)
            return;
        m_addresses = info.addresses();
        if (m_addresses.isEmpty())
            m_addressFailure = transportError(QNetworkReply::HostNotFoundError);
        connectNext();
    });
}

void StoragePut::attach(QTcpSocket *socket)
{
    m_socket = socket;
    m_socket->setParent(this);
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket)) {
        if (!m_reused)
            connect(secure, &QSslSocket::encrypted, this, &StoragePut::connected);
        connect(secure, &QSslSocket::encryptedBytesWritten, this, [this](qint64) { sendBody(); });
    } else {
        if (!m_reused)
            connect(m_socket, &QTcpSocket::connected, this, &StoragePut::connected);
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) { sendBody(); });
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &StoragePut::readAnswer);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &StoragePut::socketError);
}

void StoragePut::dropSocket()
{
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void StoragePut::connectNext()
{
    if (m_done)
        return;
    if (m_nextAddress >= m_addresses.size()) {
        fail(m_addressFailure.value_or(transportError(QNetworkReply::HostNotFoundError)));
        return;
    }
    const QHostAddress address = m_addresses.at(m_nextAddress++);
    const bool secure = m_url.scheme() == QLatin1String("https");
    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    attach(secure ? new QSslSocket(this) : new QTcpSocket(this));
    touch();
    // Over TLS the certificate is still checked against the name of the URL.
    if (secure)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(address.toString(), port, m_url.host());
    else
        m_socket->connectToHost(address, port);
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
    if (m_answer && error == QAbstractSocket::RemoteHostClosedError && readOn(true))
        return;
    // A connection to one of the host's addresses that could not be made: the next is tried.
    if (m_connectionCheck && !m_connected && !m_reused) {
        if (!m_addressFailure)
            m_addressFailure = transportError(kvt::networkErrorForSocketError(error));
        dropSocket();
        connectNext();
        return;
    }
    // The server may have closed a kept connection as the request went out: nothing of an
    // answer came, so a request that may be repeated is sent once more on a new connection.
    const bool repeatable = m_method == "PUT" && (m_length == 0 || (m_body && !m_body->isSequential()));
    if (m_reused && !m_retried && repeatable && !m_answering
        && error != QAbstractSocket::SocketTimeoutError && (!m_body || m_body->seek(m_bodyStart))) {
        m_retried = true;
        dropSocket();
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
            if (m_reused) {
                fail(*refusal);
                return;
            }
            // Nothing went to this listener; the host's next address may be the one meant.
            m_addressFailure = *refusal;
            dropSocket();
            connectNext();
            return;
        }
    }
    m_connected = true;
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
        m_reader->append(got);
        touch();
    }
    readOn(false);
}

bool StoragePut::readOn(bool connectionEnded)
{
    using Step = kvt::KVTHTTPAnswerReader::Step;
    for (;;) {
        switch (m_reader->next(connectionEnded)) {
        case Step::More:
            return false;
        case Step::Head:
            if (!readHead())
                return true;
            break;
        case Step::BodyEnd:
            // The trailers are not needed; the connection stays in step when they are in already.
            m_keep = m_keep && m_reader->next() == Step::Done && !m_reader->hasExcess();
            finishWithBody();
            return true;
        case Step::Done:
            // Bytes beyond the answer put the connection out of step.
            m_keep = m_keep && !m_reader->hasExcess();
            finishWithBody();
            return true;
        case Step::Failed:
            fail(m_reader->oversized() ? kvt::KVTHTTPError::oversizedAnswerError(m_reader->failure(), QUrl())
                                       : transportError(QNetworkReply::ProtocolFailure));
            return true;
        }
    }
}

bool StoragePut::readHead()
{
    Answer answer;
    answer.status = m_reader->status();
    answer.headers = m_reader->headers();
    // The connection stays in step when the server keeps it, the whole body went out and the
    // answer's end is known (by its length, its last chunk or its status).
    m_keep = m_connections && m_reader->keepsConnection() && m_queued >= m_length && waiting() == 0;
    if (m_bodyLimit < 0) {
        // The body is not needed: it is read only to keep a connection, and only a short one.
        const qint64 length = answer.header("Content-Length").value_or("-1").toLongLong();
        const bool bodyless = answer.status == 204 || answer.status == 304 || length == 0;
        m_draining = m_keep && !bodyless && length > 0 && length <= MaximumDrained;
        if (!m_draining) {
            m_keep = m_keep && bodyless && m_reader->next() == kvt::KVTHTTPAnswerReader::Step::Done && !m_reader->hasExcess();
            finish(answer, std::nullopt);
            return false;
        }
    }
    m_answer = answer;
    return true;
}

void StoragePut::finishWithBody()
{
    Answer answer = *m_answer;
    if (!m_draining)
        answer.body = m_reader->takeBody();
    finish(answer, std::nullopt);
}

void StoragePut::cancel()
{
    fail(Error(Error::NetworkDomain, Error::Cancelled));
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
            m_connections->putBack(kvt::KVTHTTPIdleConnections::originKey(m_url), socket);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    const Finished finished = m_finished;
    if (finished)
        finished(answer, error);
}

StorageConnections::StorageConnections(QObject *parent)
    : kvt::KVTHTTPIdleConnections(parent)
{
}

StorageConnections *StorageConnections::of(QObject *owner)
{
    if (auto *found = owner->findChild<StorageConnections *>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    return new StorageConnections(owner);
}

} // namespace ferrow
