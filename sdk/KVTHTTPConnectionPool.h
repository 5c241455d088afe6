#pragma once

#include "KVTHTTPAnswerReader.h"
#include "KVTHTTPIdleConnections.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpSocket;

namespace kvt {

// The network layer's word for a socket failure, so that a failure of our own sockets reads as
// every other transport failure of the program.
QNetworkReply::NetworkError networkErrorForSocketError(QAbstractSocket::SocketError error);

// The request line and Host header of an HTTP/1.1 request, each ended by its line break.
QByteArray requestHead(const QByteArray &method, const QUrl &url);

// Whether a header name or value would end its line (CR, LF) or the text (NUL): sent as it is,
// it would add headers of the sender's choosing to the request.
bool breaksHeaderLine(QByteArrayView text);
// Whether a request's method or one of its headers would break its lines (a method with a blank
// too): such a request is refused before anything is sent.
bool breaksRequestLines(QByteArrayView method, const QList<QPair<QByteArray, QByteArray>> &headers);

// How long a whole exchange may last for a request that may go this long without a byte
// (KVTHTTPConnectionPool::DeadlineFactor times it), in milliseconds; 0, none, for none.
int answerDeadlineMilliseconds(qint64 timeoutMilliseconds);

class KVTHTTPKeptConnection;
class KVTHTTPExchange;

// Small HTTP/1.1 requests whose bodies, up and down, are in memory, over connections kept alive
// and reused per origin and TLS policy (idle, in its KVTHTTPIdleConnections). Answers are read by
// KVTHTTPAnswerReader, with its bounds. It lives on one thread and works on that thread's event
// loop: no hop to another thread, no lookup per request. The proxy is decided once per new
// connection; a request that would go through a proxy, or to another scheme than http and https,
// is not taken (send() answers null) and goes the general way.
//
// A connection is reused while the server keeps it (an HTTP/1.1 answer without "Connection:
// close", its body's end known); an idle one the server closes or writes to is dropped. A request
// that fails on a reused connection before any byte of its answer came is sent once more on a
// new connection when that is safe: its method is idempotent. Bodies are not compressed (the
// request asks for none); cookies go to and come from the jar given, as the general way does.
class KVTHTTPConnectionPool : public QObject
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // What an answer may hold, in memory: no answer of the service comes near it (a listing of
    // 10,000 children is a few tens of MiB), and one beyond it fails instead of growing the
    // process without end.
    static constexpr qint64 MaximumAnswerSize = 256 * 1024 * 1024;
    // The longest chunk-size line (with its extensions) and the answer's whole head, interim
    // answers and trailers included.
    static constexpr qsizetype MaximumChunkLine = KVTHTTPAnswerReader::MaximumChunkLine;
    static constexpr qsizetype MaximumHeadSize = KVTHTTPAnswerReader::MaximumHeadSize;
    // A request's whole exchange may last this many times its time-out, however often a byte
    // comes: a server that trickles its answer cannot hold the request for ever.
    static constexpr int DeadlineFactor = 10;

    struct Request
    {
        QByteArray method;
        QUrl url;
        Headers headers;
        QByteArray body;
        // Without a byte going out or coming in; none when 0. The whole exchange ends after
        // DeadlineFactor times this.
        int timeoutMilliseconds = 0;
        bool ignoreSslErrors = false;
        // The most of an answer's body kept; a longer one fails and its connection is dropped.
        qint64 maximumAnswerSize = MaximumAnswerSize;
    };
    struct Answer
    {
        int status = 0; // 0 with an error: no answer came
        Headers headers;
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        // With an error: the answer went beyond a bound (its body, its head or a chunk line),
        // which `errorString` names.
        bool oversized = false;
        // The first value of a header, its name compared without regard to case.
        std::optional<QByteArray> header(const QByteArray &name) const;
    };
    using Finished = std::function<void(const Answer &answer)>;
    using Exchange = KVTHTTPExchange;

    explicit KVTHTTPConnectionPool(QObject *parent = nullptr);
    ~KVTHTTPConnectionPool() override;

    void setCookieJar(QNetworkCookieJar *jar) { m_cookieJar = jar; }
    // Idle connections kept per origin.
    void setMaximumIdlePerOrigin(int maximum);

    // Sends the request; null when this way cannot carry it. `finished` runs once, later, on this
    // object's thread, unless the exchange is aborted first. A request with a header that breaks
    // its line is not sent: it fails with QNetworkReply::ProtocolInvalidOperationError.
    Exchange *send(Request request, Finished finished);
    // Stops an exchange that has not finished; its `finished` is not called.
    void abort(Exchange *exchange);
    // Puts what the exchange wrote on the wire now rather than when the event loop comes round to
    // it; a failure to write ends the exchange here (or sends it again, see above), so the caller
    // must have taken note of the exchange first.
    void flush(Exchange *exchange);

    // Connections open now, idle or in use.
    int openConnections() const;

private:
    friend class KVTHTTPExchange;
    friend class KVTHTTPKeptConnection;
    // A connection for the request: an idle one of its origin, else a new one (null with a
    // proxy in the way).
    KVTHTTPKeptConnection *take(const QString &key, const QUrl &url, bool ignoreSslErrors, bool fresh);
    // Reports the socket's events to the exchange using the connection.
    void watch(KVTHTTPKeptConnection *connection);
    // Hands the connection's socket to the idle ones, its answer having left it in step.
    void putBack(KVTHTTPKeptConnection *connection);
    void drop(KVTHTTPKeptConnection *connection);

    QPointer<QNetworkCookieJar> m_cookieJar;
    KVTHTTPIdleConnections *m_idle;
    int m_inUse = 0; // connections an exchange uses
};

} // namespace kvt
