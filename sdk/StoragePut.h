#pragma once

#include "core/Error.h"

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
// The transfer fails after `idleTimeout` without a byte going out or coming in.
//
// Other streamed uploads use it too (the direct item mail's POST): they set the method and
// ask for the answer's body, which is then read to its Content-Length, its last chunk or the
// connection's end.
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
    // goes out; an error ends the transfer with it and nothing is sent.
    using ConnectionCheck = std::function<std::optional<Error>(const QTcpSocket &socket)>;
    void setConnectionCheck(ConnectionCheck check) { m_connectionCheck = std::move(check); }

    void start(Progress progress, Finished finished);
    // Stops the transfer; nothing is reported afterwards.
    void abort();
    // Stops the transfer and reports it as cancelled (Error::Cancelled), for a caller that waits
    // for the report.
    void cancel();

    // Bytes handed to the connection per step, and the most that may wait in it.
    static constexpr qint64 ChunkSize = 256 * 1024;
    static constexpr qint64 MaximumBuffered = 1024 * 1024;

private:
    void connected();
    void sendBody();
    // Bytes handed to the socket and not yet written out.
    qint64 waiting() const;
    void readAnswer();
    // With the answer's head in: whether its body is complete (decoded into the answer).
    bool readBody(bool connectionEnded);
    void fail(const Error &error);
    void finish(const std::optional<Answer> &answer, const std::optional<Error> &error);
    void touch();

    QUrl m_url;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QPointer<QIODevice> m_body;
    qint64 m_length;
    qint64 m_queued = 0;  // body bytes handed to the socket
    qint64 m_written = 0; // body bytes the socket has written out
    QTcpSocket *m_socket = nullptr;
    QTimer m_idle;
    QByteArray m_received;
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
};

} // namespace ferrow
