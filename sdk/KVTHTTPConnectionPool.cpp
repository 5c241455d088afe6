#include "KVTHTTPConnectionPool.h"

#include <QLocale>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QTimer>
#ifndef QT_NO_SSL
#include <QSslSocket>
#endif

#include <algorithm>
#include <limits>

#include <cerrno>
#include <sys/socket.h>

namespace kvt {

QNetworkReply::NetworkError networkErrorForSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::NetworkError:
        return QNetworkReply::TemporaryNetworkFailureError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QByteArray requestHead(const QByteArray &method, const QUrl &url)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host;
    if (url.port() != -1)
        head += ':' + QByteArray::number(url.port());
    head += "\r\n";
    return head;
}

namespace {

// What the general way sends when the caller names no language: the system's, then any.
const QByteArray &defaultAcceptLanguage()
{
    static const QByteArray value = [] {
        const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale == QLatin1String("C"))
            return QByteArray("en,*");
        if (locale.startsWith(QLatin1String("en-")))
            return (locale + QLatin1String(",*")).toLatin1();
        return (locale + QLatin1String(",en,*")).toLatin1();
    }();
    return value;
}

bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

// Headers the connection itself speaks for.
bool isOwnHeader(const QByteArray &name)
{
    for (const char *own : {"host", "content-length", "connection", "transfer-encoding", "accept-encoding", "keep-alive"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool hasHeader(const KVTHTTPConnectionPool::Headers &headers, const char *name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

constexpr qsizetype MaximumHeadSize = KVTHTTPConnectionPool::MaximumHeadSize;
constexpr qsizetype MaximumChunkLine = KVTHTTPConnectionPool::MaximumChunkLine;

} // namespace

int answerDeadlineMilliseconds(qint64 timeoutMilliseconds)
{
    if (timeoutMilliseconds <= 0)
        return 0;
    return int(std::min<qint64>(timeoutMilliseconds * KVTHTTPConnectionPool::DeadlineFactor, std::numeric_limits<int>::max()));
}

bool breaksHeaderLine(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// What the kernel already holds counts too (a close the event loop has not reported yet), so a
// connection the server closed before the request goes out is never used for it.
bool isQuietAndOpen(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return false;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// One kept-alive connection; reports to the exchange using it, and leaves the pool when the
// server closes it or writes to it while it is idle.
class KVTHTTPKeptConnection : public QObject
{
public:
    KVTHTTPKeptConnection(KVTHTTPConnectionPool *pool, QString key, QTcpSocket *socket)
        : QObject(pool)
        , m_pool(pool)
        , m_key(std::move(key))
        , m_socket(socket)
    {
        socket->setParent(this);
    }

    KVTHTTPConnectionPool *m_pool;
    QString m_key;
    QTcpSocket *m_socket;
    KVTHTTPExchange *m_exchange = nullptr;
    bool m_ready = false;  // connected (and secured)
    bool m_reused = false; // an earlier answer came on it
    bool m_dropped = false;
};

class KVTHTTPExchange : public QObject
{
public:
    using Request = KVTHTTPConnectionPool::Request;
    using Answer = KVTHTTPConnectionPool::Answer;
    using Finished = KVTHTTPConnectionPool::Finished;

    KVTHTTPExchange(KVTHTTPConnectionPool *pool, Request request, Finished finished)
        : QObject(pool)
        , m_pool(pool)
        , m_request(std::move(request))
        , m_finished(std::move(finished))
    {
        m_idle.setSingleShot(true);
        if (m_request.timeoutMilliseconds > 0)
            m_idle.setInterval(m_request.timeoutMilliseconds);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
        });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(answerDeadlineMilliseconds(m_request.timeoutMilliseconds));
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            fail(QNetworkReply::OperationCanceledError, QStringLiteral("The answer did not come whole in time."));
        });
    }

    void begin(KVTHTTPKeptConnection *connection)
    {
        m_connection = connection;
        connection->m_exchange = this;
        m_buffer.clear();
        m_at = 0;
        m_scanned = 0;
        m_headBytes = 0;
        m_answer = Answer();
        m_stage = Stage::Head;
        touch();
        // Once per request: a second connection after a lost one does not start it again.
        if (m_deadline.interval() > 0 && !m_deadline.isActive())
            m_deadline.start();
        if (connection->m_ready)
            writeRequest();
    }

    void touch()
    {
        if (m_request.timeoutMilliseconds > 0)
            m_idle.start();
    }

    void writeRequest()
    {
        const QUrl &url = m_request.url;
        QByteArray head;
        head.reserve(512 + m_request.body.size());
        head += requestHead(m_request.method, url);
        for (const auto &[name, value] : m_request.headers) {
            if (!isOwnHeader(name))
                head += name + ": " + value + "\r\n";
        }
        if (!m_request.body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT" || m_request.method == "PATCH")
            head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
        if (!hasHeader(m_request.headers, "accept-language"))
            head += "Accept-Language: " + defaultAcceptLanguage() + "\r\n";
        if (!hasHeader(m_request.headers, "user-agent"))
            head += "User-Agent: Mozilla/5.0\r\n";
        if (m_pool->m_cookieJar && !hasHeader(m_request.headers, "cookie")) {
            const QList<QNetworkCookie> cookies = m_pool->m_cookieJar->cookiesForUrl(url);
            if (!cookies.isEmpty()) {
                QList<QByteArray> pairs;
                for (const QNetworkCookie &cookie : cookies)
                    pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
                head += "Cookie: " + pairs.join("; ") + "\r\n";
            }
        }
        head += "Accept-Encoding: identity\r\n\r\n";
        head += m_request.body;
        m_connection->m_socket->write(head);
    }

    void readyRead()
    {
        const QByteArray bytes = m_connection->m_socket->readAll();
        if (bytes.isEmpty())
            return;
        m_anyByte = true;
        touch();
        m_buffer += bytes;
        parse(false);
    }

    void socketError(QAbstractSocket::SocketError error)
    {
        QTcpSocket *socket = m_connection->m_socket;
        if (socket->bytesAvailable() > 0) {
            readyRead();
            if (!m_connection)
                return; // the answer was complete
        }
        if (error == QAbstractSocket::RemoteHostClosedError && m_stage != Stage::Head) {
            if (parse(true))
                return;
        }
        // The server may have closed a kept connection as the request went out; nothing of an
        // answer came, so only a request that may be repeated is sent again.
        if (m_connection->m_reused && !m_anyByte && !m_retried && isIdempotent(m_request.method)
            && error != QAbstractSocket::SocketTimeoutError) {
            m_retried = true;
            KVTHTTPKeptConnection *old = std::exchange(m_connection, nullptr);
            old->m_exchange = nullptr;
            m_pool->drop(old);
            KVTHTTPKeptConnection *fresh = m_pool->take(KVTHTTPConnectionPool::originKey(m_request.url, m_request.ignoreSslErrors),
                                                        m_request.url, m_request.ignoreSslErrors, true);
            if (fresh) {
                begin(fresh);
                return;
            }
        }
        fail(networkErrorForSocketError(error), socket->errorString());
    }

    // Reads what came; true once the exchange is over.
    bool parse(bool connectionEnded)
    {
        for (;;) {
            switch (m_stage) {
            case Stage::Head: {
                const qsizetype end = findEnd("\r\n\r\n");
                // Interim answers count towards the head's bound: they too are only headers.
                if (m_headBytes + (end < 0 ? m_buffer.size() : end) - m_at > MaximumHeadSize) {
                    failOversized(QStringLiteral("The answer's head is longer than %1 bytes.").arg(MaximumHeadSize));
                    return true;
                }
                if (end < 0) {
                    compact();
                    return false;
                }
                m_headBytes += end + 4 - m_at;
                if (!readHead(QByteArrayView(m_buffer).sliced(m_at, end - m_at)))
                    return true;
                m_at = end + 4;
                break;
            }
            case Stage::Length:
                if (!takeBody())
                    return false;
                complete();
                return true;
            case Stage::UntilClose:
                if (m_answer.body.size() + (m_buffer.size() - m_at) > m_request.maximumAnswerSize) {
                    failTooLong();
                    return true;
                }
                m_answer.body.append(m_buffer.constData() + m_at, m_buffer.size() - m_at);
                m_buffer.clear();
                m_at = 0;
                m_scanned = 0;
                if (!connectionEnded)
                    return false;
                complete();
                return true;
            case Stage::ChunkSize:
            case Stage::Trailer: {
                // A trailer is a header: it shares the head's bound.
                const qsizetype bound = m_stage == Stage::Trailer ? MaximumHeadSize - m_headBytes : MaximumChunkLine;
                const qsizetype lineEnd = findEnd("\r\n");
                if ((lineEnd < 0 ? m_buffer.size() : lineEnd) - m_at > bound) {
                    failOversized(m_stage == Stage::Trailer
                                      ? QStringLiteral("The answer's head is longer than %1 bytes.").arg(MaximumHeadSize)
                                      : QStringLiteral("A chunk-size line of the answer is longer than %1 bytes.").arg(MaximumChunkLine));
                    return true;
                }
                if (lineEnd < 0) {
                    compact();
                    return false;
                }
                const QByteArrayView line = QByteArrayView(m_buffer).sliced(m_at, lineEnd - m_at);
                m_at = lineEnd + 2;
                if (m_stage == Stage::Trailer) {
                    if (line.isEmpty()) {
                        complete();
                        return true;
                    }
                    m_headBytes += line.size() + 2;
                    break;
                }
                bool ok = false;
                const qsizetype semicolon = line.indexOf(';');
                m_remaining = line.first(semicolon < 0 ? line.size() : semicolon).trimmed().toLongLong(&ok, 16);
                if (!ok || m_remaining < 0) {
                    fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer's chunk is malformed."));
                    return true;
                }
                if (m_remaining > m_request.maximumAnswerSize - m_answer.body.size()) {
                    failTooLong();
                    return true;
                }
                m_stage = m_remaining == 0 ? Stage::Trailer : Stage::ChunkData;
                break;
            }
            case Stage::ChunkData:
                if (!takeBody())
                    return false;
                m_stage = Stage::ChunkEnd;
                break;
            case Stage::ChunkEnd:
                if (m_buffer.size() - m_at < 2) {
                    compact();
                    return false;
                }
                m_at += 2;
                m_stage = Stage::ChunkSize;
                break;
            }
        }
    }

    // Where the line or head that starts at `m_at` ends, looking only at what came since the
    // last look: -1 while it has not come.
    qsizetype findEnd(QByteArrayView terminator)
    {
        const qsizetype end = m_buffer.indexOf(terminator, std::max(m_at, m_scanned));
        m_scanned = end < 0 ? std::max(m_at, m_buffer.size() - terminator.size() + 1) : 0;
        return end;
    }

    // Moves what came of the `m_remaining` body bytes expected into the answer; true once all are in.
    bool takeBody()
    {
        const qint64 take = std::min<qint64>(m_remaining, m_buffer.size() - m_at);
        m_answer.body.append(m_buffer.constData() + m_at, take);
        m_at += take;
        m_remaining -= take;
        if (m_remaining > 0) {
            compact();
            return false;
        }
        return true;
    }

    bool readHead(QByteArrayView head)
    {
        const QList<QByteArray> lines = head.toByteArray().split('\n');
        const QByteArray statusLine = lines.value(0).trimmed();
        bool ok = false;
        const int status = statusLine.mid(9, 3).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || !ok || status < 100) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer is not HTTP/1."));
            return false;
        }
        Answer answer;
        answer.status = status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (status < 200) {
            m_stage = Stage::Head; // an interim answer (100 Continue); the final one follows
            return true;
        }
        const QByteArray connection = answer.header("connection").value_or(QByteArray()).toLower();
        m_keepAlive = statusLine.startsWith("HTTP/1.1") ? !connection.contains("close") : connection.contains("keep-alive");
        m_answer = std::move(answer);
        const std::optional<QByteArray> length = m_answer.header("content-length");
        if (m_request.method == "HEAD" || status == 204 || status == 304) {
            m_remaining = 0;
            m_stage = Stage::Length;
        } else if (m_answer.header("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked")) {
            m_stage = Stage::ChunkSize;
        } else if (length) {
            m_remaining = length->trimmed().toLongLong(&ok);
            if (!ok || m_remaining < 0) {
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer's length is malformed."));
                return false;
            }
            if (m_remaining > m_request.maximumAnswerSize) {
                failTooLong();
                return false;
            }
            m_stage = Stage::Length;
        } else {
            m_keepAlive = false;
            m_stage = Stage::UntilClose;
        }
        if (m_answer.header("content-encoding").value_or("identity").trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
            // Asked for none: a body coded anyway cannot be handed on as it is.
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer's content coding is not supported."));
            return false;
        }
        return true;
    }

    void compact()
    {
        if (m_at > 0) {
            m_buffer.remove(0, m_at);
            m_scanned = std::max<qsizetype>(0, m_scanned - m_at);
            m_at = 0;
        }
    }

    void complete()
    {
        m_idle.stop();
        m_deadline.stop();
        KVTHTTPKeptConnection *connection = std::exchange(m_connection, nullptr);
        connection->m_exchange = nullptr;
        // Bytes past the answer are none we asked for: such a connection is not reused.
        if (m_keepAlive && m_at == m_buffer.size() && connection->m_socket->state() == QAbstractSocket::ConnectedState) {
            connection->m_reused = true;
            m_pool->putBack(connection);
        } else {
            m_pool->drop(connection);
        }
        if (m_pool->m_cookieJar) {
            QList<QNetworkCookie> cookies;
            for (const auto &[name, value] : m_answer.headers) {
                if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                    cookies << QNetworkCookie::parseCookies(value);
            }
            if (!cookies.isEmpty())
                m_pool->m_cookieJar->setCookiesFromUrl(cookies, m_request.url);
        }
        report(m_answer);
    }

    void fail(QNetworkReply::NetworkError error, const QString &detail, bool oversized = false)
    {
        m_idle.stop();
        m_deadline.stop();
        if (KVTHTTPKeptConnection *connection = std::exchange(m_connection, nullptr)) {
            connection->m_exchange = nullptr;
            m_pool->drop(connection);
        }
        Answer answer;
        answer.error = error;
        answer.errorString = detail;
        answer.oversized = oversized;
        report(answer);
    }

    // The answer went beyond one of its bounds: nothing more of it is read, and its connection,
    // now in the middle of it, is dropped.
    void failOversized(const QString &detail) { fail(QNetworkReply::ProtocolFailure, detail, true); }
    void failTooLong()
    {
        failOversized(QStringLiteral("The answer's body is longer than %1 bytes.").arg(m_request.maximumAnswerSize));
    }

    void report(const Answer &answer)
    {
        const Finished finished = std::exchange(m_finished, nullptr);
        deleteLater();
        if (finished)
            finished(answer);
    }

    void abort()
    {
        m_finished = nullptr;
        m_idle.stop();
        m_deadline.stop();
        if (KVTHTTPKeptConnection *connection = std::exchange(m_connection, nullptr)) {
            connection->m_exchange = nullptr;
            m_pool->drop(connection);
        }
        deleteLater();
    }

    enum class Stage { Head, Length, UntilClose, ChunkSize, ChunkData, ChunkEnd, Trailer };

    KVTHTTPConnectionPool *m_pool;
    Request m_request;
    Finished m_finished;
    KVTHTTPKeptConnection *m_connection = nullptr;
    QTimer m_idle;
    QTimer m_deadline;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    qsizetype m_scanned = 0;   // where the search for the end of the current line goes on
    qsizetype m_headBytes = 0; // of the answer's heads and trailers so far
    Stage m_stage = Stage::Head;
    qint64 m_remaining = 0;
    Answer m_answer;
    bool m_keepAlive = false;
    bool m_anyByte = false;
    bool m_retried = false;
};

std::optional<QByteArray> KVTHTTPConnectionPool::Answer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

KVTHTTPConnectionPool::KVTHTTPConnectionPool(QObject *parent)
    : QObject(parent)
{
}

KVTHTTPConnectionPool::~KVTHTTPConnectionPool()
{
    // Exchanges and connections are children: they go with the pool, without reporting, and a
    // socket closing on its way out no longer reaches the pool.
    for (QObject *child : children()) {
        if (auto *exchange = dynamic_cast<KVTHTTPExchange *>(child))
            exchange->m_finished = nullptr;
        else if (auto *connection = dynamic_cast<KVTHTTPKeptConnection *>(child))
            connection->m_socket->disconnect(connection);
    }
}

QString KVTHTTPConnectionPool::originKey(const QUrl &url, bool ignoreSslErrors)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1Char(':') + url.host().toLower() + QLatin1Char(':') + QString::number(port)
        + (ignoreSslErrors ? QLatin1String(":any-certificate") : QLatin1String());
}

int KVTHTTPConnectionPool::openConnections() const
{
    return m_open;
}

KVTHTTPConnectionPool::Exchange *KVTHTTPConnectionPool::send(Request request, Finished finished)
{
    const QString scheme = request.url.scheme().toLower();
#ifndef QT_NO_SSL
    const bool schemeServed = scheme == QLatin1String("http") || scheme == QLatin1String("https");
#else
    const bool schemeServed = scheme == QLatin1String("http");
#endif
    if (!schemeServed || request.url.host().isEmpty())
        return nullptr;
    // A line break in a header would end it and start another of the sender's choosing.
    const bool malformed = breaksHeaderLine(request.method) || request.method.contains(' ')
        || std::any_of(request.headers.begin(), request.headers.end(),
                       [](const auto &header) { return breaksHeaderLine(header.first) || breaksHeaderLine(header.second); });
    if (malformed) {
        auto *exchange = new KVTHTTPExchange(this, std::move(request), std::move(finished));
        QMetaObject::invokeMethod(exchange, [exchange] {
            exchange->fail(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("A header of the request holds a line break."));
        }, Qt::QueuedConnection);
        return exchange;
    }
    const QString key = originKey(request.url, request.ignoreSslErrors);
    KVTHTTPKeptConnection *connection = take(key, request.url, request.ignoreSslErrors, false);
    if (!connection)
        return nullptr;
    auto *exchange = new KVTHTTPExchange(this, std::move(request), std::move(finished));
    exchange->begin(connection);
    return exchange;
}

void KVTHTTPConnectionPool::abort(Exchange *exchange)
{
    if (exchange)
        exchange->abort();
}

void KVTHTTPConnectionPool::flush(Exchange *exchange)
{
    if (exchange && exchange->m_connection && exchange->m_connection->m_ready)
        exchange->m_connection->m_socket->flush();
}

KVTHTTPKeptConnection *KVTHTTPConnectionPool::take(const QString &key, const QUrl &url, bool ignoreSslErrors, bool fresh)
{
    if (!fresh) {
        auto found = m_idle.find(key);
        while (found != m_idle.end() && !found->second.empty()) {
            // The most recently used first: the one least likely to have been closed meanwhile.
            KVTHTTPKeptConnection *connection = found->second.back();
            found->second.pop_back();
            if (isQuietAndOpen(connection->m_socket))
                return connection;
            drop(connection);
        }
    }

    // A proxy is decided per connection, as it would be per request the general way.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy)
        return nullptr;

    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QTcpSocket *socket = nullptr;
#ifndef QT_NO_SSL
    if (secure) {
        auto *sslSocket = new QSslSocket;
        if (ignoreSslErrors)
            sslSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket = sslSocket;
    }
#endif
    if (!socket)
        socket = new QTcpSocket;
    socket->setProxy(QNetworkProxy::NoProxy);
    auto *connection = new KVTHTTPKeptConnection(this, key, socket);
    ++m_open;

    const auto ready = [connection] {
        connection->m_ready = true;
        connection->m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (connection->m_exchange)
            connection->m_exchange->writeRequest();
    };
#ifndef QT_NO_SSL
    if (secure)
        connect(static_cast<QSslSocket *>(socket), &QSslSocket::encrypted, connection, ready);
    else
#endif
        connect(socket, &QTcpSocket::connected, connection, ready);
    connect(socket, &QTcpSocket::bytesWritten, connection, [connection](qint64) {
        if (connection->m_exchange)
            connection->m_exchange->touch();
    });
    connect(socket, &QTcpSocket::readyRead, connection, [this, connection] {
        if (connection->m_exchange)
            connection->m_exchange->readyRead();
        else
            drop(connection); // nothing was asked: the connection is out of step
    });
    connect(socket, &QTcpSocket::errorOccurred, connection, [this, connection](QAbstractSocket::SocketError error) {
        if (connection->m_exchange)
            connection->m_exchange->socketError(error);
        else
            drop(connection); // closed while idle
    });

    const quint16 port = quint16(url.port(secure ? 443 : 80));
#ifndef QT_NO_SSL
    if (secure)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(url.host(), port);
    else
#endif
        socket->connectToHost(url.host(), port);
    return connection;
}

void KVTHTTPConnectionPool::putBack(KVTHTTPKeptConnection *connection)
{
    std::vector<KVTHTTPKeptConnection *> &idle = m_idle[connection->m_key];
    if (int(idle.size()) >= m_maximumIdle) {
        drop(connection);
        return;
    }
    idle.push_back(connection);
}

void KVTHTTPConnectionPool::drop(KVTHTTPKeptConnection *connection)
{
    if (const auto found = m_idle.find(connection->m_key); found != m_idle.end())
        std::erase(found->second, connection);
    if (connection->m_exchange)
        return; // still in use; its exchange drops it when it ends
    if (std::exchange(connection->m_dropped, true))
        return;
    --m_open;
    connection->m_socket->disconnect(connection);
    connection->m_socket->abort();
    connection->deleteLater();
}

} // namespace kvt
