#include "StorageDownload.h"

#include "common/Bundle.h"
#include "extension/ExtensionLogger.h"
#include "common/ObjectStorageError.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/SecureFile.h"
#include "core/Sha1Pipeline.h"
#include "core/Sha1Stream.h"

#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace ferrow::provider {

using common::ObjectStorageError;
using fileprovider::Result;

namespace {

// Lets a cancellation on any thread reach the reply on the download's thread while it runs.
struct CancelLine
{
    std::mutex mutex;
    QNetworkReply *reply = nullptr;
    bool cancelled = false;

    void cancel()
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
        if (reply)
            dispatchTo(reply, [reply = reply] { reply->abort(); });
    }
};

// Adds the file's bytes to `digest`: what an earlier attempt kept, before the rest is appended.
bool addFile(const QString &path, Sha1Stream &digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(StorageDownload::ReadChunkSize, Qt::Uninitialized);
    for (qint64 n; (n = file.read(buffer.data(), buffer.size())) != 0;) {
        if (n < 0)
            return false;
        digest.addData(buffer.constData(), n);
    }
    return true;
}

Error writeFailure(int errnoValue)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errnoValue));
    if (errnoValue == ENOSPC || errnoValue == EDQUOT) {
        return Error(fileprovider::FileProviderError::CocoaDomain, 640,
                     {{Error::LocalizedDescriptionKey,
                       QStringLiteral("The disk is full: there isn\u2019t enough space to save the download (%1).").arg(reason)},
                      {QStringLiteral("NSPOSIXErrorCode"), errnoValue}});
    }
    return Error(fileprovider::FileProviderError::CocoaDomain, 512,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("The download couldn\u2019t be saved (%1).").arg(reason)},
                  {QStringLiteral("NSPOSIXErrorCode"), errnoValue}});
}

// One download of a file, from its request to the file moved into place or what is kept of it
// for the next attempt.
class DownloadAttempt
{
public:
    DownloadAttempt(const StorageDownload::Request &request, ResumeStore &resumes,
                    const std::shared_ptr<fileprovider::Progress> &progress);
    DownloadAttempt(const DownloadAttempt &) = delete;
    DownloadAttempt &operator=(const DownloadAttempt &) = delete;

    // The path of the downloaded file, moved to `finalName` in the request's folder.
    Result<QString> run(const QString &finalName);

private:
    // The GET, on an event loop of its own until its reply ends.
    void transfer();
    // Once the answer's head is in: whether its body is taken, and the partial file opened for it.
    void started();
    // Moves what came of the body to the partial file (or drops a refusal's body).
    void drain();
    void replyFinished();
    // What the reply's end leaves: the file moved into place, or the failure and what is kept.
    Result<QString> conclude(const QString &finalName);

    static constexpr qint64 ReadChunkSize = StorageDownload::ReadChunkSize;
    static constexpr qint64 WritePieceSize = StorageDownload::WritePieceSize;

    const StorageDownload::Request &m_request;
    ResumeStore &m_resumes;
    const std::shared_ptr<fileprovider::Progress> &m_progress;
    const bool m_streamed;
    const std::optional<ResumeRecord> m_resume;
    const QString m_partialPath;
    QFile m_file;
    // Held until the download is over, the file renamed or removed: no other process takes it
    // for an interrupted one meanwhile.
    std::optional<PartialFileLock> m_held;
    std::optional<Error> m_failure;
    std::optional<QByteArray> m_validator;
    bool m_interrupted = false; // a transport failure after the answer began: worth resuming
    std::optional<qint64> m_declaredLength; // of this answer's body
    qint64 m_bodyBytes = 0;
    Sha1Stream m_digest; // of the file's bytes, when there is a hash to check them against
    // Feeds `m_digest` on a thread of its own while the body is written, from its first bytes on.
    std::optional<Sha1Pipeline> m_hashing;

    // While the transfer runs.
    QNetworkReply *m_reply = nullptr;
    QTimer *m_idle = nullptr;
    // The body moves in pieces of a bounded size through one buffer (or the digest's few
    // pieces), straight to the file.
    QByteArray m_buffer;
    qint64 m_fileBytes = 0;
    bool m_writing = false;
    qint64 m_discarded = 0;
};

DownloadAttempt::DownloadAttempt(const StorageDownload::Request &request, ResumeStore &resumes,
                                 const std::shared_ptr<fileprovider::Progress> &progress)
    : m_request(request)
    , m_resumes(resumes)
    , m_progress(progress)
    , m_streamed(bool(request.arrived))
    , m_resume(m_streamed ? std::nullopt : resumes.take(request.identifier))
    , m_partialPath(m_resume ? m_resume->partialPath
                             : QDir(request.folder).filePath(QStringLiteral(".partial-") + QUuid::createUuid().toString(QUuid::WithoutBraces)))
    , m_file(m_partialPath)
{
    if (m_resume)
        LOG_DEBUG(logger()(QStringLiteral("👺 Download with resume data of %1").arg(request.identifier)));
    else
        LOG_DEBUG(logger()(QStringLiteral("👺 Download without resume data of %1").arg(request.identifier)));
}

Result<QString> DownloadAttempt::run(const QString &finalName)
{
    transfer();
    m_file.close();
    // The digest is complete once it took what was handed over; a failed download's is not read.
    if (m_hashing && !m_failure)
        m_hashing->finish();
    return conclude(finalName);
}

void DownloadAttempt::transfer()
{
    const auto line = std::make_shared<CancelLine>();
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest get(m_request.url);
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    get.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_resume) {
        for (const auto &[name, value] : m_resume->requestHeaders())
            get.setRawHeader(name, value);
    }
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(m_request.idleTimeout);
    m_idle = &idle;
    QNetworkReply *reply = network.get(get);
    m_reply = reply;
    reply->setReadBufferSize(ReadChunkSize);
    m_buffer = QByteArray(ReadChunkSize, Qt::Uninitialized);
    {
        const std::lock_guard lock(line->mutex);
        line->reply = reply;
    }
    fileprovider::CancellationHook hook;
    if (const auto task = fileprovider::Task::current())
        hook = task->onCancel([line] { line->cancel(); });
    if (m_progress)
        m_progress->setCancellationHandler([line] { line->cancel(); });

    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [this] { started(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [this] { drain(); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&idle] { idle.start(); });
    QObject::connect(&idle, &QTimer::timeout, &loop, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [this, &loop] {
        replyFinished();
        loop.quit();
    });
    idle.start();
    {
        const std::lock_guard lock(line->mutex);
        if (line->cancelled)
            reply->abort();
    }
    if (!reply->isFinished())
        loop.exec();
    {
        const std::lock_guard lock(line->mutex);
        line->reply = nullptr;
    }
    if (m_progress)
        m_progress->setCancellationHandler({});
    delete reply;
    m_reply = nullptr;
    m_idle = nullptr;
    m_buffer = QByteArray();
}

void DownloadAttempt::started()
{
    if (m_writing || m_failure)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return;
    const auto headers = m_reply->rawHeaderPairs();
    bool append = false;
    if (m_resume) {
        const ResumeAnswer answer = ResumeStore::answer(*m_resume, status, m_reply->rawHeader("Content-Range").isNull()
                                                                            ? std::nullopt
                                                                            : std::optional<QByteArray>(m_reply->rawHeader("Content-Range")));
        append = answer == ResumeAnswer::Append;
        if (answer == ResumeAnswer::Refused)
            m_failure = ObjectStorageError::httpStatus(status);
    } else if (status < 200 || status > 299) {
        m_failure = ObjectStorageError::httpStatus(status);
    }
    if (m_failure) {
        // Not aborted: the reply ends with the status's own error once its (short) body
        // is in, which drain() throws away. Aborting it now would set a second error on
        // a reply whose first one may be on its way.
        LOG_ERROR(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1").arg(status)));
        return;
    }
    m_validator = ResumeRecord::validatorOf(headers);
    if (const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
        m_declaredLength = length.toLongLong();
    // A whole body of another length than the file's is another version of it, stored after its
    // size was asked for: none of it goes to a reader, who would take it for the version of that
    // size, and the download is asked for again.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!append && m_declaredLength && m_request.expectedSize && (encoding.isEmpty() || encoding == "identity")
        && quint64(*m_declaredLength) != *m_request.expectedSize) {
        m_failure = ObjectStorageError::sizeMismatch(*m_request.expectedSize, quint64(*m_declaredLength));
        LOG_INFO(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1").arg(m_failure->localizedDescription())));
        m_reply->abort();
        return;
    }
    if (!SecureFile::open(m_file, QIODevice::Unbuffered | (append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)))) {
        m_failure = ObjectStorageError::unexpectedResponse();
        m_reply->abort();
        return;
    }
    m_fileBytes = m_file.size();
    if (m_request.expectedSha1) {
        m_digest.reset();
        if (append && !addFile(m_partialPath, m_digest)) {
            m_failure = ObjectStorageError::unexpectedResponse();
            m_reply->abort();
            return;
        }
    }
    if (m_request.expectedSha1)
        m_hashing.emplace(m_digest, ReadChunkSize);
    m_held.emplace(m_partialPath);
    m_writing = true;
    if (!m_streamed && m_validator)
        m_resumes.markOpen(m_request.identifier, m_partialPath, *m_validator);
    if (m_streamed)
        m_request.arrived(m_partialPath, quint64(m_fileBytes));
}

void DownloadAttempt::drain()
{
    m_idle->start();
    started();
    if (!m_writing) {
        // The body of a refusal: read and dropped, up to a bound.
        for (qint64 n; m_failure && (n = m_reply->read(m_buffer.data(), m_buffer.size())) > 0;)
            m_discarded += n;
        if (m_discarded > StorageDownload::MaximumDiscardedBody)
            m_reply->abort();
        return;
    }
    for (;;) {
        // With a hash to check, the bytes go into a piece the digest takes next.
        char *const bytes = m_hashing ? m_hashing->piece() : m_buffer.data();
        const qint64 n = m_reply->read(bytes, ReadChunkSize);
        if (n <= 0)
            break;
        // Digested while it is written: both only read the piece.
        if (m_hashing)
            m_hashing->add(n);
        m_bodyBytes += n;
        m_fileBytes += n;
        // Written a piece at a time: the page cache backs a large write with large
        // folios, whose allocation (and the copy into them) costs a long-running
        // machine far more than the same bytes in small writes.
        for (qint64 at = 0; at < n; at += WritePieceSize) {
            const qint64 length = std::min(WritePieceSize, n - at);
            if (const int error = SecureFile::writeAll(m_file.handle(), bytes + at, length)) {
                m_failure = writeFailure(error);
                m_reply->abort();
                return;
            }
        }
        if (m_streamed)
            m_request.arrived(m_partialPath, quint64(m_fileBytes));
    }
    if (m_progress && m_request.expectedSize && *m_request.expectedSize > 0)
        m_progress->setCompletedUnitCount(qint64(m_fileBytes * 100 / qint64(*m_request.expectedSize)));
}

void DownloadAttempt::replyFinished()
{
    // An aborted reply (a failed write, the idle time-out) is closed: nothing to read.
    if (m_reply->isOpen())
        drain();
    if (!m_failure && m_reply->error() != QNetworkReply::NoError) {
        LOG_ERROR(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1 %2")
                               .arg(m_reply->errorString())
                               .arg(int(m_reply->error()))));
        m_failure = ObjectStorageError::unexpectedResponse();
        m_interrupted = m_writing;
    } else if (!m_failure && !m_writing) {
        started(); // an empty body
        if (!m_failure && !m_writing)
            m_failure = ObjectStorageError::unexpectedResponse();
    }
}

Result<QString> DownloadAttempt::conclude(const QString &finalName)
{
    // A body that ends short of its announced length, or (without one) short of the service's
    // size, was cut off with the connection: continued like any interruption, whatever the
    // transport made of the close.
    const bool cutOff = m_declaredLength ? m_bodyBytes < *m_declaredLength
                                         : m_request.expectedSize && quint64(QFileInfo(m_partialPath).size()) < *m_request.expectedSize;
    if (!m_failure && cutOff) {
        m_failure = ObjectStorageError::unexpectedResponse();
        m_interrupted = true;
    }
    if (m_failure) {
        if (m_interrupted && !m_streamed && m_validator && QFileInfo(m_partialPath).size() > 0) {
            m_resumes.keep(m_request.identifier, {m_partialPath, *m_validator, quint64(QFileInfo(m_partialPath).size())});
            LOG_DEBUG(logger()(QStringLiteral("👺 Found resume data of %1 (%2), Cached").arg(m_request.identifier).arg(QFileInfo(m_partialPath).size())));
        } else {
            m_resumes.forget(m_request.identifier);
            QFile::remove(m_partialPath);
            LOG_DEBUG(logger()(QStringLiteral("👺 Not found resume data")));
        }
        return *m_failure;
    }

    const quint64 received = quint64(QFileInfo(m_partialPath).size());
    std::optional<Error> sizeError;
    if (!m_request.expectedSize)
        sizeError = ObjectStorageError::missingSize();
    else if (received != *m_request.expectedSize)
        sizeError = ObjectStorageError::sizeMismatch(*m_request.expectedSize, received);
    else if (m_request.expectedSha1 && QString::fromLatin1(m_digest.result().toHex()).compare(*m_request.expectedSha1, Qt::CaseInsensitive) != 0)
        sizeError = ObjectStorageError::hashMismatch(); // bytes of the right number, but not the file's
    if (sizeError && m_request.expectedSize && m_request.otherVersion
        && m_request.otherVersion(received, m_request.expectedSha1 ? std::optional<QString>(QString::fromLatin1(m_digest.result().toHex()))
                                                                   : std::nullopt)) {
        LOG_INFO(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1, a version stored meanwhile")
                              .arg(sizeError->localizedDescription())));
        sizeError.reset();
    }
    if (!m_streamed)
        m_resumes.forget(m_request.identifier);
    const QString destination = QDir(m_request.folder).filePath(finalName);
    if (!sizeError && !QFile::rename(m_partialPath, destination))
        sizeError = Error(fileprovider::FileProviderError::CocoaDomain, 512, {{Error::LocalizedDescriptionKey, QStringLiteral("The download could not be moved into place.")}});
    if (sizeError) {
        QFile::remove(m_partialPath);
        LOG_ERROR(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1").arg(sizeError->localizedDescription())));
        return *sizeError;
    }
    if (m_progress)
        m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
    return destination;
}

} // namespace

Result<QString> StorageDownload::fetch(const Request &request, ResumeStore &resumes,
                                       const std::shared_ptr<fileprovider::Progress> &progress)
{
    const Result<QString> finalName = TemporaryName::make(request.fileName);
    if (!finalName)
        return finalName.error();
    DownloadAttempt attempt(request, resumes, progress);
    return attempt.run(*finalName);
}

} // namespace ferrow::provider
