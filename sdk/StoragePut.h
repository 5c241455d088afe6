#pragma once

#include "KVTHTTPAnswerReader.h"
#include "KVTHTTPIdleConnections.h"

#include "core/Error.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QIODevice;
class QTcpSocket;

namespace ferrow {

// One HTTP/1.1 PUT of a body streamed from a device to a presigned storage URL (http or https,
// the certificate checked), made on the calling thread's event loop with no thread hop per
// piece of the body: large parts go out as fast as the connection takes them. The request has
// the protocol's own headers (Host, Content-Length, Connection) and the caller's; the answer is
// done once its status line and headers are in (the body of a storage answer is not needed).
// A method or caller's header holding CR, LF or NUL is refused before anything is sent
// (KVTHTTPError::headerLineBreakError, reported from start()).
// The transfer fails after `idleTimeout` without a byte going out or coming in, and, once the
// body is out and the answer has begun, when the answer is not whole after
// KVTHTTPConnectionPool::DeadlineFactor times that. The answer is read by the pool's
// KVTHTTPAnswerReader: its head, chunk lines and body have the pool's bounds (the body the one
// given to setReadsBody()); beyond them it fails as oversized and its connection is dropped. A
// chunked answer is done at its last chunk: its trailers, which it does not need, are read only
// as far as they came, to keep the connection.
//
// Other streamed uploads use it too (the direct item mail's POST): they set the method and
// ask for the answer's body, which is then read to its Content-Length, its last chunk or the
// connection's end.
//
// Given the kept connections of its thread (setConnections()), it sends on an idle one of the
// same origin, and gives its connection back after an answer that leaves it in step (HTTP/1.1,
// no "Connection: close", the whole body sent and the answer's body read to its known end); the
// idle ones are kept as the pool keeps its own (KVTHTTPIdleConnections).
// A request lost with a kept connection before any byte of its answer came (the server closed
// it as the request went out) goes once more on a new connection when that is safe: a PUT
// whose body can be read again from its start.
class StorageConnections;

class StoragePut : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        // With setReadsBody(): the answer's body (a chunked one decoded).
        QByteArray body;
        // The first value of a header, its name compared without regard to case; none when
        // the answer has no such header.
        std::optional<QByteArray> header(const QByteArray &name) const;
    };
    // The answer, or the transport error (without the URL, which is a secret).
    using Finished = std::function<void(const std::optional<Answer> &answer, const std::optional<Error> &error)>;
    using Progress = std::function<void(qint64 bytesSent)>;

    StoragePut(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QIODevice *body, qint64 length,
               std::chrono::milliseconds idleTimeout, QObject *parent = nullptr);
    ~StoragePut() override;

    // Before start(): the method ("PUT" unless set), and whether the answer's body is read,
    // at most `maximum` bytes of it (a longer one fails the transfer).
    void setMethod(const QByteArray &method) { m_method = method; }
    void setReadsBody(qint64 maximum) { m_bodyLimit = maximum; }
    // Before start(): asked once the connection is made (and secured), before its first byte
    // goes out; nothing is sent on a connection it refuses. With a check the host's addresses
    // are tried one by one, in the order the name gives them: a connection refused by the check
    // or by the network goes on to the next address, and the transfer ends with the check's
    // error (or else the network's) once none is left.
    using ConnectionCheck = std::function<std::optional<Error>(const QTcpSocket &socket)>;
    void setConnectionCheck(ConnectionCheck check) { m_connectionCheck = std::move(check); }
    // Before start(): where the connection may come from and go back to; it must live on the
    // thread the transfer runs on.
    void setConnections(StorageConnections *connections) { m_connections = connections; }

    void start(Progress progress, Finished finished);
    // Stops the transfer; nothing is reported afterwards.
    void abort();
    // Stops the transfer and reports it as cancelled (Error::Cancelled), for a caller that waits
    // for the report.
    void cancel();

    // Bytes handed to the connection per step, and the most that may wait in it.
    static constexpr qint64 ChunkSize = 256 * 1024;
    static constexpr qint64 MaximumBuffered = 1024 * 1024;

    // The most of an answer's body read to keep its connection; a longer one closes it.
    static constexpr qint64 MaximumDrained = 64 * 1024;

private:
    void open(bool fresh);
    // The socket of a new connection to `m_url`'s scheme, its signals connected.
    void attach(QTcpSocket *socket);
    // Lets the current socket go, with nothing more from it.
    void dropSocket();
    // With a connection check: connects to the next address of the host, or fails once none is left.
    void connectNext();
    void connected();
    void sendBody();
    // Bytes handed to the socket and not yet written out.
    qint64 waiting() const;
    void readAnswer();
    // Reads on in what came of the answer; true once the transfer is over.
    bool readOn(bool connectionEnded);
    // With the final head in: false when the transfer ends with it (its body is not needed).
    bool readHead();
    void finishWithBody();
    void fail(const Error &error);
    void finish(const std::optional<Answer> &answer, const std::optional<Error> &error);
    void touch();
    void armAnswerDeadline();
    void socketError(QAbstractSocket::SocketError error);

    QUrl m_url;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QPointer<QIODevice> m_body;
    qint64 m_length;
    qint64 m_queued = 0;  // body bytes handed to the socket
    qint64 m_written = 0; // body bytes the socket has written out
    QTcpSocket *m_socket = nullptr;
    QPointer<StorageConnections> m_connections;
    QList<QHostAddress> m_addresses; // with a connection check: the host's, in the name's order
    qsizetype m_nextAddress = 0;
    std::optional<Error> m_addressFailure; // why an address was passed over (a refusal first)
    bool m_connected = false; // the current connection passed the check
    bool m_reused = false;   // the connection carried an earlier answer
    bool m_retried = false;  // sent once more after a kept connection was lost
    bool m_answering = false; // a byte of the answer came
    bool m_keep = false;     // the answer leaves the connection in step for the next transfer
    bool m_draining = false; // the answer is in; its body is read only to keep the connection
    qint64 m_bodyStart = 0;  // where the body starts on its device, to send it again
    QTimer m_idle;
    QTimer m_answerDeadline;
    std::optional<kvt::KVTHTTPAnswerReader> m_reader; // of the answer on the current connection
    QByteArray m_method = "PUT";
    qint64 m_bodyLimit = -1; // -1: the body is not read
    std::optional<Answer> m_answer; // the head of an answer whose body is still coming
    ConnectionCheck m_connectionCheck;
    Progress m_progress;
    Finished m_finished;
    bool m_done = false;
    // The request line and headers are queued: before that, no body byte may go (a TLS socket
    // reports the handshake's writes, which must not start the body ahead of its head).
    bool m_headSent = false;
    QByteArray m_head; // written with the body's first piece
};

// Idle connections to storage origins (the certificate is always checked), for the transfers made
// on one thread. Made on the thread it serves.
class StorageConnections : public kvt::KVTHTTPIdleConnections
{
    Q_OBJECT

public:
    explicit StorageConnections(QObject *parent = nullptr);

    // The connections kept for the thread of `owner` (a child of it, made when first asked for);
    // call on that thread.
    static StorageConnections *of(QObject *owner);
};

} // namespace ferrow
