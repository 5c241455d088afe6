/*
 * Carries HTTP/1.1 requests over its own TCP and TLS sockets and hands each answer to a callback.
 * send() refuses what it cannot carry, gets a connection from take(), and starts an exchange on
 * it, which writes the request once the socket is ready and feeds the incoming bytes to the answer
 * reader. An exchange ends in complete(), fail() or abort(). Each first unlinks itself from its
 * connection, since drop() leaves a connection alone while an exchange is set on it. watch()
 * counts a connection into m_inUse, and putBack() or drop() counts it out exactly once. Objects go
 * by deleteLater(), because these steps mostly run inside a socket's own signal.
 */
#include "KVTHTTPConnectionPool.h"

#include "core/Dispatch.h"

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

namespace kvt {

// KVTHTTPError::transportError() maps the result further: NetworkError becomes
// TemporaryNetworkFailureError here and reads there as being offline. The three TLS errors share
// one code, and whatever is not listed becomes UnknownNetworkError.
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
    // The fragment never goes to a server, so "/a?b=1#c" is asked for as "/a?b=1". A URL without a
    // path gives an empty target or one that begins with "?", and the request line needs a leading
    // slash in both cases.
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    // The encoded form turns an international host name into its ASCII form, so toLatin1() loses
    // nothing.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host;
    // port() is -1 when the URL names none, and the Host header then leaves it out too.
    if (url.port() != -1)
        head += ':' + QByteArray::number(url.port());
    head += "\r\n";
    return head;
}

namespace {

// What the general way sends when the caller names no language: the system's, then any.
const QByteArray &defaultAcceptLanguage()
{
    // Worked out once per process, so a later change of the system's language is not seen. "de_DE"
    // gives "de-DE,en,*", "en_US" gives "en-US,*" as English is already named, and the "C" locale
    // gives "en,*".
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

// Decides whether socketError() may send a request a second time. POST and PATCH are left out, as
// the server may have acted on the first copy. The comparison minds case, as HTTP methods do.
bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

// Headers the connection itself speaks for.
bool isOwnHeader(const QByteArray &name)
{
    // writeRequest() skips these when the caller gives them. It writes its own Host,
    // Content-Length and Accept-Encoding, and a second, differing value would make the request
    // ambiguous.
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

} // namespace

// A time-out of 30000 gives a deadline of 300000. The product is formed in 64 bits and capped at
// the largest int, which is what QTimer takes; the cap applies from 214748365 milliseconds on.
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

bool breaksRequestLines(QByteArrayView method, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // Blanks separate the parts of the request line, so one inside the method would shift the
    // target.
    return breaksHeaderLine(method) || method.contains(' ')
        || std::any_of(headers.begin(), headers.end(),
                       [](const auto &header) { return breaksHeaderLine(header.first) || breaksHeaderLine(header.second); });
}

// A connection while an exchange uses it, reporting its socket's events to that exchange; between
// two exchanges the socket waits in the pool's idle connections.
class KVTHTTPKeptConnection : public QObject
{
public:
    KVTHTTPKeptConnection(KVTHTTPConnectionPool *pool, QString key, QTcpSocket *socket)
        : QObject(pool)
        , m_pool(pool)
        , m_key(std::move(key))
        , m_socket(socket)
    {
        // The wrapper owns the socket and would delete it along with itself, so putBack() has to
        // take the socket out before the wrapper goes.
        socket->setParent(this);
    }

    KVTHTTPConnectionPool *m_pool;
    QString m_key;
    QTcpSocket *m_socket;
    // Null while no exchange uses the connection. Events that arrive then lead to drop().
    KVTHTTPExchange *m_exchange = nullptr;
    bool m_ready = false;  // connected (and secured)
    bool m_reused = false; // an earlier answer came on it (it was idle before)
    // Set by whichever of putBack() and drop() comes first; the other then does nothing, which
    // keeps m_inUse right.
    bool m_dropped = false;
};

// One request and its answer. It holds a connection from begin() until it ends, and then deletes
// itself through report() or abort(), so a pointer from send() must not be used after `finished`
// has run or the exchange was aborted.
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
        // Two limits run side by side: m_idle starts anew whenever bytes move, while m_deadline
        // bounds the whole exchange. With a time-out of 30000 they are 30 seconds of silence and
        // 300 seconds in all.
        m_idle.setSingleShot(true);
        if (m_request.timeoutMilliseconds > 0)
            m_idle.setInterval(m_request.timeoutMilliseconds);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            // KVTHTTPError::transportError() reads this code as a time-out unless it is told that
            // the caller cancelled.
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
        // Each connection gets a new reader, so a repeated request starts with no state from the
        // lost one. The flag for HEAD is needed because such an answer may state a length but
        // carries no body.
        m_reader.emplace(m_request.maximumAnswerSize, m_request.method == "HEAD");
        // Started before the socket is ready, so the time spent connecting counts as silence as
        // well.
        touch();
        // Once per request: a second connection after a lost one does not start it again.
        if (m_deadline.interval() > 0 && !m_deadline.isActive())
            m_deadline.start();
        // A kept connection is ready and is written to now. For a new one, the `ready` step in
        // take() writes the request later.
        if (connection->m_ready)
            writeRequest();
    }

    void touch()
    {
        if (m_request.timeoutMilliseconds > 0)
            m_idle.start();
    }

    // Builds head and body in one buffer and writes them together. Names and values go in as they
    // are, which relies on send() having turned away those that hold line breaks.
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
        // A POST, PUT or PATCH states its length even when empty, so an empty POST sends
        // "Content-Length: 0", while a GET without a body sends no length.
        if (!m_request.body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT" || m_request.method == "PATCH")
            head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
        if (!hasHeader(m_request.headers, "accept-language"))
            head += "Accept-Language: " + defaultAcceptLanguage() + "\r\n";
        if (!hasHeader(m_request.headers, "user-agent"))
            head += "User-Agent: Mozilla/5.0\r\n";
        // A Cookie header from the caller takes the place of the jar's cookies; the two are not
        // merged. Cookies of the jar go out in one header, as in "a=1; b=2".
        if (m_pool->m_cookieJar && !hasHeader(m_request.headers, "cookie")) {
            const QList<QNetworkCookie> cookies = m_pool->m_cookieJar->cookiesForUrl(url);
            if (!cookies.isEmpty()) {
                QList<QByteArray> pairs;
                for (const QNetworkCookie &cookie : cookies)
                    pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
                head += "Cookie: " + pairs.join("; ") + "\r\n";
            }
        }
        // The second line break is the empty line that ends the head, so no header may be added
        // after this.
        head += "Accept-Encoding: identity\r\n\r\n";
        head += m_request.body;
        m_connection->m_socket->write(head);
    }

    void readyRead()
    {
        const QByteArray bytes = m_connection->m_socket->readAll();
        // Without bytes the silence timer is not restarted and m_anyByte stays false, so the
        // request may still be repeated.
        if (bytes.isEmpty())
            return;
        m_anyByte = true;
        touch();
        m_reader->append(bytes);
        parse(false);
    }

    // The order matters: first the bytes still waiting in the socket are read, then an answer that
    // ends with its connection is closed off, then a repeat is tried, and only then does the
    // exchange fail.
    void socketError(QAbstractSocket::SocketError error)
    {
        QTcpSocket *socket = m_connection->m_socket;
        if (socket->bytesAvailable() > 0) {
            readyRead();
            if (!m_connection)
                return; // the answer was complete
        }
        // A body of no stated length ends where the server closes the connection, so the close may
        // be its proper end. If the reader still wants more, the answer was cut short and the
        // exchange fails below.
        if (error == QAbstractSocket::RemoteHostClosedError && m_reader->headComplete()) {
            if (parse(true))
                return;
        }
        // The server may have closed a kept connection as the request went out; nothing of an
        // answer came, so only a request that may be repeated is sent again.
        if (m_connection->m_reused && !m_anyByte && !m_retried && isIdempotent(m_request.method)
            && error != QAbstractSocket::SocketTimeoutError) {
            // Set before the second attempt, so that a request goes out twice at most.
            m_retried = true;
            // Both links are cut first, as drop() returns at once for a connection that still has
            // an exchange.
            KVTHTTPKeptConnection *old = std::exchange(m_connection, nullptr);
            old->m_exchange = nullptr;
            m_pool->drop(old);
            // Asks for a new connection, since another idle one could have been closed by the
            // server in the same way. The result is null if a proxy now applies, and the exchange
            // then fails without a connection.
            KVTHTTPKeptConnection *fresh = m_pool->take(KVTHTTPIdleConnections::originKey(m_request.url, m_request.ignoreSslErrors),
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
        // One read may hold several steps: a short answer can pass from Head through BodyEnd to
        // Done in one call. The breaks below leave only the switch, and the loop asks for the next
        // step.
        for (;;) {
            switch (m_reader->next(connectionEnded)) {
            case KVTHTTPAnswerReader::Step::More:
                return false;
            case KVTHTTPAnswerReader::Step::Head:
                // No such header counts as "identity". " Identity " passes as well, while "gzip"
                // fails the exchange.
                if (m_reader->header("content-encoding").value_or("identity").trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
                    // Asked for none: a body coded anyway cannot be handed on as it is.
                    fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer's content coding is not supported."));
                    return true;
                }
                break;
            case KVTHTTPAnswerReader::Step::BodyEnd:
                break; // the trailers follow
            case KVTHTTPAnswerReader::Step::Done:
                complete();
                return true;
            case KVTHTTPAnswerReader::Step::Failed:
                // Not an answer that can be read, or one beyond a bound: nothing more of it is
                // read, and its connection, now in the middle of it, is dropped.
                fail(QNetworkReply::ProtocolFailure, m_reader->failure(), m_reader->oversized());
                return true;
            }
        }
    }

    // Gives the connection back and stores the cookies before it reports, so that a request sent
    // from within `finished` can already use both.
    void complete()
    {
        m_idle.stop();
        m_deadline.stop();
        KVTHTTPKeptConnection *connection = std::exchange(m_connection, nullptr);
        connection->m_exchange = nullptr;
        // Bytes past the answer are none we asked for: such a connection is not reused.
        if (m_reader->keepsConnection() && !m_reader->hasExcess())
            m_pool->putBack(connection);
        else
            m_pool->drop(connection);
        Answer answer;
        answer.status = m_reader->status();
        answer.headers = m_reader->headers();
        answer.body = m_reader->takeBody();
        if (m_pool->m_cookieJar) {
            QList<QNetworkCookie> cookies;
            for (const auto &[name, value] : answer.headers) {
                if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                    cookies << QNetworkCookie::parseCookies(value);
            }
            if (!cookies.isEmpty())
                m_pool->m_cookieJar->setCookiesFromUrl(cookies, m_request.url);
        }
        report(answer);
    }

    // Also serves exchanges that hold no connection: a request refused in send(), or one whose
    // repeat found none. A connection still held is dropped, since the rest of an answer could yet
    // arrive on it.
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

    void report(const Answer &answer)
    {
        // Taken out of the member before the call, so it cannot run twice, even if the callback
        // aborts this exchange.
        const Finished finished = std::exchange(m_finished, nullptr);
        deleteLater();
        if (finished)
            finished(answer);
    }

    // Ends without a report. The connection is dropped and not kept, because the answer to the
    // abandoned request may still come on it.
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

    KVTHTTPConnectionPool *m_pool;
    Request m_request;
    Finished m_finished;
    KVTHTTPKeptConnection *m_connection = nullptr;
    QTimer m_idle;
    QTimer m_deadline;
    std::optional<KVTHTTPAnswerReader> m_reader; // of the answer on the current connection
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
    , m_idle(new KVTHTTPIdleConnections(this))
{
}

KVTHTTPConnectionPool::~KVTHTTPConnectionPool()
{
    // Exchanges and connections are children: they go with the pool, without reporting, and a
    // socket closing on its way out no longer reaches the pool.
    for (QObject *child : children()) {
        // dynamic_cast is used because these classes have no Q_OBJECT macro, which qobject_cast
        // needs. The children are deleted only in QObject's destructor, when the pool's own
        // members are already gone, so their ways back are cut here.
        if (auto *exchange = dynamic_cast<KVTHTTPExchange *>(child))
            exchange->m_finished = nullptr;
        else if (auto *connection = dynamic_cast<KVTHTTPKeptConnection *>(child))
            connection->m_socket->disconnect(connection);
    }
}

void KVTHTTPConnectionPool::setMaximumIdlePerOrigin(int maximum)
{
    m_idle->setMaximumIdlePerOrigin(maximum);
}

// Connections still being set up count too, as watch() adds them before they connect.
int KVTHTTPConnectionPool::openConnections() const
{
    return m_inUse + m_idle->idleConnections();
}

// Null means that no exchange was made and `finished` will not run, so the caller has to send the
// request another way. A malformed request does get an exchange, which then fails.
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
    if (breaksRequestLines(request.method, request.headers)) {
        auto *exchange = new KVTHTTPExchange(this, std::move(request), std::move(finished));
        // Not failed on the spot, since `finished` is to run later, when the caller has the
        // exchange's pointer.
        ferrow::dispatchTo(exchange, [exchange] {
            exchange->fail(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("A header of the request holds a line break."));
        });
        return exchange;
    }
    // Key and connection are obtained before the request is moved into the exchange, which empties
    // it here.
    const QString key = KVTHTTPIdleConnections::originKey(request.url, request.ignoreSslErrors);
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
    // Before the connection is ready nothing has been written, so there is nothing to push out.
    if (exchange && exchange->m_connection && exchange->m_connection->m_ready)
        exchange->m_connection->m_socket->flush();
}

KVTHTTPKeptConnection *KVTHTTPConnectionPool::take(const QString &key, const QUrl &url, bool ignoreSslErrors, bool fresh)
{
    if (!fresh) {
        if (QTcpSocket *kept = m_idle->take(key)) {
            auto *connection = new KVTHTTPKeptConnection(this, key, kept);
            // An idle socket is connected already and will not signal it again, so the flag is set
            // by hand. m_reused is what allows socketError() to repeat the request.
            connection->m_ready = true;
            connection->m_reused = true;
            watch(connection);
            return connection;
        }
    }

    // A proxy is decided per connection, as it would be per request the general way.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    // Only the first choice counts: a list with a proxy first and a direct way second still gives
    // null.
    if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy)
        return nullptr;

    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QTcpSocket *socket = nullptr;
#ifndef QT_NO_SSL
    if (secure) {
        auto *sslSocket = new QSslSocket;
        // The same flag goes into originKey(), so a socket opened without checking the server's
        // certificate is kept apart from those that check it.
        if (ignoreSslErrors)
            sslSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket = sslSocket;
    }
#endif
    if (!socket)
        socket = new QTcpSocket;
    // Without this the socket would follow the application's default proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    auto *connection = new KVTHTTPKeptConnection(this, key, socket);

    // Runs on `encrypted` for https and on `connected` for http. Should it run before begin() has
    // set the exchange, begin() finds m_ready true and writes the request itself.
    const auto ready = [connection] {
        connection->m_ready = true;
        // The option needs an open socket, hence only now. It turns off Nagle's algorithm, so
        // small requests are not held back.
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
    watch(connection);

    const quint16 port = quint16(url.port(secure ? 443 : 80));
#ifndef QT_NO_SSL
    if (secure)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(url.host(), port);
    else
#endif
        socket->connectToHost(url.host(), port);
    return connection;
}

void KVTHTTPConnectionPool::watch(KVTHTTPKeptConnection *connection)
{
    // Every connection passes here once, whether new or from the idle ones; its wrapper lasts for
    // one use.
    ++m_inUse;
    QTcpSocket *socket = connection->m_socket;
    // Outgoing bytes count as activity, so a long upload does not time out while it moves.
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
            drop(connection);
    });
}

void KVTHTTPConnectionPool::putBack(KVTHTTPKeptConnection *connection)
{
    // The socket goes to the idle connections; its wrapper, which only served the exchange, goes.
    if (std::exchange(connection->m_dropped, true))
        return;
    --m_inUse;
    QTcpSocket *socket = connection->m_socket;
    // The handlers go first, so that the idle socket no longer calls this wrapper. Then the parent
    // is cleared, or deleting the wrapper would delete the socket now held by m_idle.
    socket->disconnect(connection);
    socket->setParent(nullptr);
    m_idle->putBack(connection->m_key, socket);
    connection->deleteLater();
}

void KVTHTTPConnectionPool::drop(KVTHTTPKeptConnection *connection)
{
    if (connection->m_exchange)
        return; // still in use; its exchange drops it when it ends
    if (std::exchange(connection->m_dropped, true))
        return;
    --m_inUse;
    // Disconnected before abort(), whose signals would otherwise come back into the handlers set
    // by watch().
    connection->m_socket->disconnect(connection);
    connection->m_socket->abort();
    connection->deleteLater();
}

} // namespace kvt
