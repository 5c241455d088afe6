#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <utility>

namespace kvt {

// Reads one HTTP/1.1 answer from the bytes of its connection as they come: interim answers
// (1xx) and the final head, then a body framed by its length, by chunks (with their trailers) or
// by the connection's end. What came is looked at once: the search for a line's end goes on
// where it stopped, and what was read is dropped from the buffer.
//
// Everything it holds is bounded: the heads of the answer with its interim answers and its
// trailers at MaximumHeadSize, a chunk-size line at MaximumChunkLine, the body at the maximum
// given (a declared length beyond it is refused as soon as the head is in). An answer that goes
// beyond one fails as oversized, its failure text naming the bound. The room kept for the body
// grows as it fills, never past its bound; what waits to be read is at most one read of the
// connection beyond a line's bound.
class KVTHTTPAnswerReader
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The longest chunk-size line (with its extensions) and the answer's whole head, interim
    // answers and trailers included.
    static constexpr qsizetype MaximumChunkLine = 4 * 1024;
    static constexpr qsizetype MaximumHeadSize = 64 * 1024;

    enum class Step {
        More,    // more bytes are needed
        Head,    // the final head is in (once); the body, if any, follows
        BodyEnd, // a chunked body is whole (once); its trailers follow
        Done,    // the answer is whole
        Failed,  // not an answer that can be read (failure() says why)
    };

    // `headRequest`: the answer is to a HEAD, which has no body whatever its head says.
    explicit KVTHTTPAnswerReader(qint64 maximumBody, bool headRequest = false);

    // The most of the body kept; may be set until the body's first byte is read.
    void setMaximumBody(qint64 maximum) { m_maximumBody = maximum; }
    void append(const QByteArray &bytes);
    // Reads on from where the last call stopped. With `connectionEnded`, nothing more will come:
    // a body read until the connection's end is then whole.
    Step next(bool connectionEnded = false);

    bool headComplete() const { return m_stage != Stage::Head; }
    int status() const { return m_status; }
    const Headers &headers() const { return m_headers; }
    // The first value of a header, its name compared without regard to case.
    std::optional<QByteArray> header(const QByteArray &name) const;
    const QByteArray &body() const { return m_body; }
    QByteArray takeBody() { return std::exchange(m_body, QByteArray()); }
    // With the head in: the connection may carry another request once the answer is whole (an
    // HTTP/1.1 answer without "Connection: close", or one of 1.0 with "keep-alive", whose body
    // ends by its framing rather than the connection's end).
    bool keepsConnection() const { return m_keepAlive; }
    // Bytes came beyond the whole answer: none that was asked for, so the connection is out of step.
    bool hasExcess() const { return m_at < m_buffer.size(); }

    QString failure() const { return m_failure; }
    // The failure is a bound the answer went beyond.
    bool oversized() const { return m_oversized; }

    // The failure texts of the bounds.
    static QString headTooLong();
    static QString chunkLineTooLong();
    static QString bodyTooLong(qint64 maximum);

private:
    enum class Stage { Head, Length, UntilClose, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    // Where the line or head that starts at `m_at` ends, looking only at what came since the
    // last look: -1 while it has not come.
    qsizetype findEnd(QByteArrayView terminator);
    // Moves what came of the `m_remaining` body bytes expected into the body; true once all are in.
    bool readBodyBytes();
    // Adds to the body with room that never goes past the body's bound.
    void appendToBody(const char *bytes, qsizetype size);
    // Reads the head of an answer (interim or final); false when it is not one.
    bool readHead(QByteArrayView head);
    void compact();
    Step fail(const QString &failure, bool oversized = false);

    qint64 m_maximumBody;
    bool m_headRequest;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    qsizetype m_scanned = 0;   // where the search for the end of the current line goes on
    qsizetype m_headBytes = 0; // of the answer's heads and trailers so far
    Stage m_stage = Stage::Head;
    qint64 m_remaining = 0;
    int m_status = 0;
    Headers m_headers;
    QByteArray m_body;
    bool m_keepAlive = false;
    QString m_failure;
    bool m_oversized = false;
};

} // namespace kvt
