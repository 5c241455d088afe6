/*
 * Streams an HTTP GET into one file and lets a later attempt carry on from the bytes an earlier
 * one left. An attempt opens the file, cuts it to the length that counts, sends the request and
 * judges the answer's headers before it takes the body, which then goes through one buffer into
 * the file and the digest. The kept length, the digest and the file offset describe the same bytes
 * and must stay in step. Once a request is out, a reported end passes through finish(), which
 * releases timer, reply and file before the handler runs.
 */
#include "ResumableDownload.h"

#include "Log.h"

#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FERROW_LOG_TAG("ResumableDownload");

namespace ferrow {

namespace {

// The numbers of a Content-Range header; `first` and `last` are either both set or both -1.
struct ContentRange
{
    qint64 first = -1; // -1: "bytes */total"
    qint64 last = -1;
    qint64 total = -1; // -1: "*"
};

std::optional<ContentRange> parseContentRange(const QByteArray &header)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    ContentRange range;
    bool ok = true;
    if (match.hasCaptured(1)) {
        range.first = match.captured(1).toLongLong(&ok);
        // The second conversion overwrites `ok`, so it runs only after the first succeeded;
        // otherwise an overflow in the first number would go unnoticed.
        if (ok)
            range.last = match.captured(2).toLongLong(&ok);
        if (!ok || range.last < range.first)
            return std::nullopt;
    }
    if (match.captured(3) != QLatin1String("*")) {
        range.total = match.captured(3).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return range;
}

// Falls back to the number for a value the enum has no name for.
QString networkErrorName(QNetworkReply::NetworkError error)
{
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(int(error));
}

ResumableDownload::Failure writeFailure(int errnoValue)
{
    ResumableDownload::Failure failure;
    failure.kind = ResumableDownload::Failure::Kind::Write;
    failure.errnoValue = errnoValue;
    failure.detail = QString::fromLocal8Bit(std::strerror(errnoValue));
    return failure;
}

ResumableDownload::Failure statusFailure(int status, const QString &detail)
{
    ResumableDownload::Failure failure;
    failure.kind = ResumableDownload::Failure::Kind::Status;
    failure.httpStatus = status;
    failure.detail = detail;
    return failure;
}

} // namespace

// Shared ownership is required: the posted functions reach the object through weak_from_this().
// The private constructor rules out make_shared.
std::shared_ptr<ResumableDownload> ResumableDownload::create(QString filePath, Post post, std::shared_ptr<Clock> clock)
{
    return std::shared_ptr<ResumableDownload>(new ResumableDownload(std::move(filePath), std::move(post), std::move(clock)));
}

ResumableDownload::ResumableDownload(QString filePath, Post post, std::shared_ptr<Clock> clock)
    : m_path(std::move(filePath))
    , m_post(std::move(post))
    , m_clock(std::move(clock))
{
}

ResumableDownload::~ResumableDownload()
{
    stop();
}

void ResumableDownload::setHandlers(Handlers handlers)
{
    m_handlers = std::move(handlers);
}

// A running attempt keeps the timer it already armed; checkStall() compares with the new value
// once that timer fires, so a shorter time-out does not take effect before then.
void ResumableDownload::setStallTimeout(std::chrono::milliseconds timeout)
{
    m_stallTimeout = timeout;
}

void ResumableDownload::start(QNetworkAccessManager &manager, const QUrl &url)
{
    stop();
    m_manager = &manager;
    m_url = url;
    // Gives each start() one fallback to the whole file.
    m_restarted = false;
    if (auto failure = openFile()) {
        // Reported later, like any other end, so the caller's own start finishes first.
        std::weak_ptr<ResumableDownload> weak = weak_from_this();
        m_post([weak, failure] {
            if (auto self = weak.lock(); self && self->m_handlers.didComplete)
                self->m_handlers.didComplete(failure);
        });
        return;
    }
    sendRequest();
}

// Leaves the kept length, the digest and the validator alone, since the next attempt needs all
// three to continue.
void ResumableDownload::stop()
{
    m_stallTimer.reset();
    dropReply();
    closeFile();
}

void ResumableDownload::discard()
{
    stop();
    ::unlink(QFile::encodeName(m_path).constData());
    m_kept = 0;
    m_expected = -1;
    m_digest.reset();
    m_validator.reset();
}

// Header names match in any case and the first match counts. An ETag of W/"abc" beside a
// Last-Modified gives the Last-Modified text; an empty ETag is passed over in the same way.
std::optional<QByteArray> ResumableDownload::rangeValidator(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    const auto value = [&headers](QByteArrayView name) -> std::optional<QByteArray> {
        for (const auto &[key, text] : headers) {
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                return text.trimmed();
        }
        return std::nullopt;
    };
    if (const auto etag = value("ETag"); etag && !etag->isEmpty() && !etag->startsWith("W/"))
        return etag;
    if (const auto modified = value("Last-Modified"); modified && !modified->isEmpty())
        return modified;
    return std::nullopt;
}

// Makes the file exactly m_kept bytes long with the offset at its end. With 1000 bytes kept, a
// file of 1500 is cut to 1000, while one of 600 sets m_kept to 0 and is emptied. Only the length
// is compared, not the contents.
std::optional<ResumableDownload::Failure> ResumableDownload::openFile()
{
    closeFile();
    // Owner-only and never through a link: the file may sit in a shared place.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return writeFailure(errno);
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        return writeFailure(errno);
    // A file that lost bytes since (or is new) cannot continue the digest: start from nothing.
    if (info.st_size < m_kept) {
        m_kept = 0;
        m_digest.reset();
    }
    // Bytes past the kept ones were written but never digested.
    if (::ftruncate(m_fd, m_kept) != 0 || ::lseek(m_fd, m_kept, SEEK_SET) < 0)
        return writeFailure(errno);
    return std::nullopt;
}

void ResumableDownload::closeFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// The offset goes back along with the length: after a truncate alone, the next write would land at
// the old offset and leave a hole of zeros before it. Without an open file only the state is
// reset.
void ResumableDownload::dropKeptBytes()
{
    m_kept = 0;
    m_digest.reset();
    m_validator.reset();
    if (m_fd >= 0) {
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0)
            TLOG_WARN(QStringLiteral("cannot empty the file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (m_handlers.didDiscardKeptBytes)
        m_handlers.didDiscardKeptBytes();
}

void ResumableDownload::sendRequest()
{
    QNetworkRequest request(m_url);
    // The digest is of the stored bytes: no content coding, which would also hide the length.
    request.setRawHeader("Accept-Encoding", "identity");
    // HTTP/1.1 only: the bounded read buffer is what keeps memory flat, and its flow control is
    // the one this was measured with.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Kept bytes of contents that cannot be named are no base to continue: the server could
    // answer the range from other contents.
    if (m_kept > 0 && !m_validator)
        dropKeptBytes();
    // Decided after the possible drop above, so a Range header is sent only together with a
    // validator. takeHeaders() later judges the answer by this flag.
    m_rangeRequested = m_kept > 0;
    if (m_rangeRequested) {
        // Offsets count from 0: with 1000 bytes kept, "bytes=1000-" names the first missing byte.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_kept) + '-');
        request.setRawHeader("If-Range", *m_validator);
    }
    m_headersTaken = false;
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(ReadChunkSize);
    // The reply is also the context object of both connections, which lets dropReply() cut them
    // with one disconnect; the lambdas hold a plain `this`.
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] {
        if (!m_headersTaken && !takeHeaders())
            return;
        readAvailable();
    });
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] { replyFinished(); });
    // The quiet time counts from the sending, so a connection that never gets an answer stalls as
    // well.
    m_lastActivity = m_clock->monotonicNow();
    armStallTimer(m_stallTimeout);
}

void ResumableDownload::dropReply()
{
    if (!m_reply)
        return;
    // Cleared and disconnected first because abort() emits finished() at once, which would
    // otherwise run replyFinished() for a reply already given up. The deletion is deferred since
    // this may run inside one of the reply's own signals.
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    QObject::disconnect(reply, nullptr, reply, nullptr);
    // Only a request that has no answer yet is aborted. Once an answer has begun, an error status
    // sets the reply's error on its own (a 500 may do so after its first bytes were read), and an
    // abort on top of it would fail the reply a second time; deleting the reply closes its
    // request without that.
    if (reply->isRunning() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && reply->error() == QNetworkReply::NoError) {
        reply->abort();
    }
    reply->deleteLater();
}

// Runs once per reply, before its body is read, so the body of a refused answer never reaches the
// file.
bool ResumableDownload::takeHeaders()
{
    m_headersTaken = true;
    m_lastActivity = m_clock->monotonicNow();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto range = parseContentRange(m_reply->rawHeader("Content-Range"));

    const std::optional<QByteArray> validator = rangeValidator(m_reply->rawHeaderPairs());
    if (status == 206) {
        // A request without Range accepts a 206 only from byte 0. If such a part is shorter than
        // its announced total, replyFinished() reports it as cut short.
        const qint64 wanted = m_rangeRequested ? m_kept : 0;
        // A server that does not hold to If-Range may still send the range of other contents.
        const bool otherContents = m_rangeRequested && validator != m_validator;
        // A continued answer that carries no validator also counts as other contents, because none
        // differs from the kept one.
        if (!range || range->first != wanted || otherContents) {
            if (!m_restarted) {
                restartWholeFile();
            } else {
                finish(statusFailure(status, otherContents ? QStringLiteral("a range of other contents")
                                                           : QStringLiteral("a range that was not asked for")));
            }
            return false;
        }
        m_expected = range->total;
        m_validator = validator;
        if (m_rangeRequested && m_handlers.didResumeAtOffset)
            m_handlers.didResumeAtOffset(m_kept, m_expected);
        return true;
    }
    if (status >= 200 && status < 300) {
        // Must come before the new validator is stored: dropKeptBytes() clears m_validator.
        if (m_kept > 0)
            dropKeptBytes();
        m_validator = validator;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_expected = length.isValid() ? length.toLongLong() : -1;
        return true;
    }
    if (status == 416 && m_rangeRequested) {
        // Nothing after the kept bytes: complete when they are the whole file.
        if (range && range->first < 0 && range->total == m_kept) {
            m_expected = m_kept;
            finish(std::nullopt);
        } else if (!m_restarted) {
            restartWholeFile();
        } else {
            finish(statusFailure(status, QStringLiteral("range not satisfiable")));
        }
        return false;
    }
    finish(statusFailure(status, QStringLiteral("HTTP status %1").arg(status)));
    return false;
}

// Drains what the reply holds: each piece is written in full, then digested, then counted, so
// m_kept never includes bytes the digest has not seen. didWriteData is called once per drain, not
// once per piece.
void ResumableDownload::readAvailable()
{
    if (m_buffer.size() != ReadChunkSize)
        m_buffer.resize(ReadChunkSize);
    qint64 received = 0;
    for (;;) {
        const qint64 n = m_reply->read(m_buffer.data(), ReadChunkSize);
        if (n <= 0)
            break;
        // write() may take only part of the piece; the loop continues behind what was taken and
        // repeats a call that a signal interrupted.
        for (qint64 done = 0; done < n;) {
            const ssize_t written = ::write(m_fd, m_buffer.constData() + done, size_t(n - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                // What was written of this piece is not digested: the next open cuts it off.
                finish(writeFailure(error));
                // finish() has dropped the reply and closed the file, so the loop must not go on.
                // Pieces counted earlier in this drain stay in m_kept without a didWriteData.
                return;
            }
            done += written;
        }
        m_digest.addData(m_buffer.constData(), n);
        m_kept += n;
        received += n;
    }
    // An empty drain is not activity and must not put off the stall check.
    if (received == 0)
        return;
    m_lastActivity = m_clock->monotonicNow();
    if (m_handlers.didWriteData)
        m_handlers.didWriteData(received, m_kept, m_expected);
}

void ResumableDownload::replyFinished()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An answer without a body may finish without readyRead, so its headers are judged here.
    // Status 0 means that no HTTP answer came.
    if (!m_headersTaken && status != 0 && !takeHeaders())
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error != QNetworkReply::NoError && status == 0) {
        Failure failure;
        failure.networkError = error;
        failure.detail = networkErrorName(error);
        finish(failure);
        return;
    }
    // Bytes may still be buffered when the reply finishes. They are taken before the length is
    // checked, and after an error too, so that the next attempt can continue behind them.
    readAvailable();
    if (!m_reply)
        return; // a write failed and ended the attempt
    // A body that ends without an error but at the wrong length also fails: 3000 bytes of an
    // announced 5000 are reported as RemoteHostClosedError.
    if (error != QNetworkReply::NoError || (m_expected >= 0 && m_kept != m_expected)) {
        Failure failure;
        failure.networkError = error != QNetworkReply::NoError ? error : QNetworkReply::RemoteHostClosedError;
        failure.detail = QStringLiteral("%1 after %2 of %3 bytes").arg(networkErrorName(failure.networkError)).arg(m_kept).arg(m_expected);
        finish(failure);
        return;
    }
    // With no size announced, an end without error defines the size.
    if (m_expected < 0)
        m_expected = m_kept;
    finish(std::nullopt);
}

// The handler comes last, when nothing of this attempt is held any more, so it can call start()
// again.
void ResumableDownload::finish(const std::optional<Failure> &failure)
{
    m_stallTimer.reset();
    dropReply();
    closeFile();
    if (m_handlers.didComplete)
        m_handlers.didComplete(failure);
}

// m_restarted keeps a server that goes on sending wrong ranges from causing endless requests: the
// next unusable range ends the attempt. The file stays open, and with nothing kept the new request
// carries no Range.
void ResumableDownload::restartWholeFile()
{
    m_restarted = true;
    dropReply();
    dropKeptBytes();
    m_expected = -1;
    sendRequest();
}

// The timer's callback may run on another thread, so it carries only a copy of `post` and a weak
// pointer; the object is locked and touched only in the posted function.
void ResumableDownload::armStallTimer(std::chrono::milliseconds delay)
{
    std::weak_ptr<ResumableDownload> weak = weak_from_this();
    m_stallTimer = m_clock->singleShot(delay, [post = m_post, weak] {
        post([weak] {
            if (auto self = weak.lock())
                self->checkStall();
        });
    });
}

// Reads do not re-arm the timer; they only move m_lastActivity. With a 60 s time-out and the last
// bytes at 45 s, the check at 60 s finds 15 s of quiet and arms 45 s more, to 105 s.
void ResumableDownload::checkStall()
{
    // A check posted before the attempt ended can still arrive afterwards.
    if (!m_reply)
        return;
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->monotonicNow() - m_lastActivity);
    if (quiet < m_stallTimeout) {
        armStallTimer(m_stallTimeout - quiet);
        return;
    }
    Failure failure;
    failure.kind = Failure::Kind::Stalled;
    failure.networkError = QNetworkReply::TimeoutError;
    failure.detail = QStringLiteral("nothing received for %1 s").arg(m_stallTimeout.count() / 1000.0);
    finish(failure);
}

} // namespace ferrow
