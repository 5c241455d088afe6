/*
 * Cuts an HTTP/1 answer out of a growing buffer with a state machine. append adds bytes to
 * m_buffer, and next works through the stages until there is a step to report; m_at marks the
 * first byte not yet read. readHead picks the stage that fits the body's framing, and the body
 * stages move bytes from the buffer to m_body. Failures go through fail, which ends the machine
 * for good.
 */
#include "KVTHTTPAnswerReader.h"

#include <algorithm>

namespace kvt {

KVTHTTPAnswerReader::KVTHTTPAnswerReader(qint64 maximumBody, bool headRequest)
    : m_maximumBody(maximumBody)
    , m_headRequest(headRequest)
{
}

QString KVTHTTPAnswerReader::headTooLong()
{
    return QStringLiteral("The answer's head is longer than %1 bytes.").arg(MaximumHeadSize);
}

QString KVTHTTPAnswerReader::chunkLineTooLong()
{
    return QStringLiteral("A chunk-size line of the answer is longer than %1 bytes.").arg(MaximumChunkLine);
}

QString KVTHTTPAnswerReader::bodyTooLong(qint64 maximum)
{
    return QStringLiteral("The answer's body is longer than %1 bytes.").arg(maximum);
}

std::optional<QByteArray> KVTHTTPAnswerReader::header(const QByteArray &name) const
{
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void KVTHTTPAnswerReader::append(const QByteArray &bytes)
{
    m_buffer += bytes;
}

// Call it again after Head and BodyEnd before waiting for the connection: the bytes that follow
// may already be in the buffer. Only More asks for another append.
KVTHTTPAnswerReader::Step KVTHTTPAnswerReader::next(bool connectionEnded)
{
    for (;;) {
        switch (m_stage) {
        case Stage::Head: {
            const qsizetype end = findEnd("\r\n\r\n");
            // Interim answers count towards the head's bound: they too are only headers.
            if (m_headBytes + (end < 0 ? m_buffer.size() : end) - m_at > MaximumHeadSize)
                return fail(headTooLong(), true);
            if (end < 0) {
                compact();
                return Step::More;
            }
            m_headBytes += end + 4 - m_at;
            // When readHead gives false it has already called fail, so the failure text is set.
            if (!readHead(QByteArrayView(m_buffer).sliced(m_at, end - m_at)))
                return Step::Failed;
            m_at = end + 4;
            // The head is reported before the body's bound is looked at, which leaves the caller a
            // chance to call setMaximumBody in between.
            if (m_stage != Stage::Head)
                return Step::Head;
            break; // an interim answer (100 Continue); the final one follows
        }
        case Stage::Length:
            // Refused as soon as the head is in, before a byte of the body is kept.
            if (m_remaining > m_maximumBody - m_body.size())
                return fail(bodyTooLong(m_maximumBody), true);
            if (!readBodyBytes())
                return Step::More;
            m_stage = Stage::Done;
            return Step::Done;
        case Stage::UntilClose:
            if (m_body.size() + (m_buffer.size() - m_at) > m_maximumBody)
                return fail(bodyTooLong(m_maximumBody), true);
            appendToBody(m_buffer.constData() + m_at, m_buffer.size() - m_at);
            m_buffer.clear();
            m_at = 0;
            m_scanned = 0;
            // Only this stage looks at connectionEnded. A head, a counted body or a chunk that the
            // connection's end cuts off still gives More.
            if (!connectionEnded)
                return Step::More;
            m_stage = Stage::Done;
            return Step::Done;
        case Stage::ChunkSize:
        case Stage::Trailer: {
            // A trailer is a header: it shares the head's bound.
            const qsizetype bound = m_stage == Stage::Trailer ? MaximumHeadSize - m_headBytes : MaximumChunkLine;
            const qsizetype lineEnd = findEnd("\r\n");
            if ((lineEnd < 0 ? m_buffer.size() : lineEnd) - m_at > bound)
                return fail(m_stage == Stage::Trailer ? headTooLong() : chunkLineTooLong(), true);
            if (lineEnd < 0) {
                compact();
                return Step::More;
            }
            // The line is a view into m_buffer, so the buffer must not change while it is in use;
            // reading past it only moves m_at.
            const QByteArrayView line = QByteArrayView(m_buffer).sliced(m_at, lineEnd - m_at);
            m_at = lineEnd + 2;
            if (m_stage == Stage::Trailer) {
                if (line.isEmpty()) {
                    m_stage = Stage::Done;
                    return Step::Done;
                }
                m_headBytes += line.size() + 2;
                break;
            }
            bool ok = false;
            // Extensions after the semicolon are ignored: "1a;x=1" leaves "1a", which is 26 bytes
            // in hexadecimal.
            const qsizetype semicolon = line.indexOf(';');
            m_remaining = line.first(semicolon < 0 ? line.size() : semicolon).trimmed().toLongLong(&ok, 16);
            if (!ok || m_remaining < 0)
                return fail(QStringLiteral("The answer's chunk is malformed."));
            // Tested by subtraction, since adding a huge declared size to the body's could
            // overflow. With a maximum of 100 and 80 bytes in the body, a chunk of 26 is refused
            // because only 20 more fit.
            if (m_remaining > m_maximumBody - m_body.size())
                return fail(bodyTooLong(m_maximumBody), true);
            // A chunk of size zero ends the body but not the answer: the trailer lines up to an
            // empty one must still be read off the connection.
            if (m_remaining == 0) {
                m_stage = Stage::Trailer;
                return Step::BodyEnd;
            }
            m_stage = Stage::ChunkData;
            break;
        }
        case Stage::ChunkData:
            if (!readBodyBytes())
                return Step::More;
            m_stage = Stage::ChunkEnd;
            break;
        case Stage::ChunkEnd:
            if (m_buffer.size() - m_at < 2) {
                compact();
                return Step::More;
            }
            m_at += 2;
            m_stage = Stage::ChunkSize;
            break;
        case Stage::Done:
            return m_failure.isEmpty() ? Step::Done : Step::Failed;
        }
    }
}

qsizetype KVTHTTPAnswerReader::findEnd(QByteArrayView terminator)
{
    const qsizetype end = m_buffer.indexOf(terminator, std::max(m_at, m_scanned));
    // A terminator can be split over two reads, so the last bytes, one fewer than its length, are
    // searched again. With 10 bytes in the buffer and no "\r\n\r\n" found, the search goes on at
    // index 7. After a hit, 0 lets m_at decide where the next search starts.
    m_scanned = end < 0 ? std::max(m_at, m_buffer.size() - terminator.size() + 1) : 0;
    return end;
}

bool KVTHTTPAnswerReader::readBodyBytes()
{
    // Bytes beyond m_remaining stay in the buffer: they belong to the chunk framing or count as
    // excess.
    const qint64 take = std::min<qint64>(m_remaining, m_buffer.size() - m_at);
    appendToBody(m_buffer.constData() + m_at, qsizetype(take));
    m_at += take;
    m_remaining -= take;
    if (m_remaining > 0) {
        compact();
        return false;
    }
    return true;
}

void KVTHTTPAnswerReader::appendToBody(const char *bytes, qsizetype size)
{
    const qint64 needed = qint64(m_body.size()) + size;
    if (needed > m_body.capacity()) {
        // Grown by doubling, as QByteArray would, but never past the bound: a body that comes near
        // it holds no more room than the bound allows (the bytes are checked against it before).
        const qint64 doubled = std::max<qint64>(needed, 2 * qint64(m_body.capacity()));
        // With a capacity of 1000, 1200 bytes needed and a maximum of 1500, doubling asks for 2000
        // and 1500 are reserved.
        m_body.reserve(qsizetype(std::min(doubled, std::max(needed, m_maximumBody))));
    }
    m_body.append(bytes, size);
}

bool KVTHTTPAnswerReader::readHead(QByteArrayView head)
{
    // Splitting at '\n' leaves a '\r' at the line ends, which the trimming below takes off.
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QByteArray statusLine = lines.value(0).trimmed();
    bool ok = false;
    // In "HTTP/1.1 200 OK" the status is the three characters from index 9.
    const int status = statusLine.mid(9, 3).toInt(&ok);
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || !ok || status < 100) {
        fail(QStringLiteral("The answer is not HTTP/1."));
        return false;
    }
    if (status < 200)
        return true; // an interim answer: the stage stays at the head
    m_status = status;
    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray connection = header("connection").value_or(QByteArray()).toLower();
    m_keepAlive = statusLine.startsWith("HTTP/1.1") ? !connection.contains("close") : connection.contains("keep-alive");
    const std::optional<QByteArray> length = header("content-length");
    // The order of these cases matters: answers that have no body come first, whatever length they
    // declare, and chunked framing wins over a content-length.
    if (m_headRequest || status == 204 || status == 304) {
        m_remaining = 0;
        m_stage = Stage::Length;
    } else if (header("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked")) {
        m_stage = Stage::ChunkSize;
    } else if (length) {
        m_remaining = length->trimmed().toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            fail(QStringLiteral("The answer's length is malformed."));
            return false;
        }
        m_stage = Stage::Length;
    } else {
        m_keepAlive = false; // its end is the connection's
        m_stage = Stage::UntilClose;
    }
    return true;
}

void KVTHTTPAnswerReader::compact()
{
    if (m_at > 0) {
        m_buffer.remove(0, m_at);
        // m_scanned is an index into the same buffer, so it moves along with the bytes. It may be
        // 0 here while m_at is not, hence the lower limit.
        m_scanned = std::max<qsizetype>(0, m_scanned - m_at);
        m_at = 0;
    }
}

KVTHTTPAnswerReader::Step KVTHTTPAnswerReader::fail(const QString &failure, bool oversized)
{
    m_failure = failure;
    m_oversized = oversized;
    // In this stage next gives Failed again on later calls, whatever is appended.
    m_stage = Stage::Done;
    return Step::Failed;
}

} // namespace kvt
