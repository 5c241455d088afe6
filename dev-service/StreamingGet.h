#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <utility>

namespace ferrow::dev {

// One HTTP/1.1 GET whose body is read straight off the socket in 64 KiB pieces and handed on as
// it comes. The gateway stand-in fetches large objects with it: the HTTP client library reads
// bodies 4 KiB at a time with a readiness poll before each read, which alone costs more than the
// whole transfer may.
//
// Only what the transfer server answers is understood: a status line, headers, and a body of
// Content-Length bytes (no chunked bodies, no redirects). The connection is closed afterwards.
class StreamingGet
{
public:
    struct Response
    {
        int status = 0; // 0: no answer (refused, dropped, timed out)
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };
    // Called once the head has arrived; false stops before the body.
    using HeadHandler = std::function<bool(const Response &response)>;
    // Called for each piece of the body; false stops (the connection is dropped).
    using BodyHandler = std::function<bool(const char *data, size_t length)>;
    // Where the next piece of the body is to be read into, and how much fits (at least 1 byte);
    // without one, pieces are read into a buffer of the call's own.
    using BufferSource = std::function<std::pair<char *, size_t>()>;

    // `host` is a numeric address or a name; `target` the path and query, already encoded.
    // Answers the head (status 0 when none came) and whether the whole body was read.
    static Response get(const QString &host, int port, const QByteArray &target,
                        const QList<QPair<QByteArray, QByteArray>> &headers, const HeadHandler &onHead,
                        const BodyHandler &onBody, bool *complete, const BufferSource &buffers = {});
};

} // namespace ferrow::dev
