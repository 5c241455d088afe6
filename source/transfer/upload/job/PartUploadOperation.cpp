#include "PartUploadOperation.h"

#include "FileWindow.h"
#include "transfer/upload/job/ServiceRequestWatch.h"
#include "StoragePut.h"
#include "transfer/upload/model/UploadError.h"

#include "FerrowRestClient.h"
#include "KVTHTTPError.h"

#include "core/Dispatch.h"
#include "core/Log.h"


#include <QPointer>

#include <openssl/evp.h>

FERROW_LOG_TAG("PartUploadOperation");

namespace ferrow {

// The running MD5 of the part's bytes, read through a window on the file.
struct PartDigest
{
    PartDigest(const QString &path, const UploadPart &part)
        : window(path, qint64(part.offset), qint64(part.length))
        , context(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    }
    ~PartDigest() { EVP_MD_CTX_free(context); }
    PartDigest(const PartDigest &) = delete;
    PartDigest &operator=(const PartDigest &) = delete;

    QByteArray result()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, md, &size);
        return QByteArray(reinterpret_cast<const char *>(md), int(size));
    }

    FileWindow window;
    EVP_MD_CTX *context;
    QByteArray buffer;
};

namespace {

QString partText(const UploadPart &part)
{
    return QString::number(part.order);
}

// What a failed PUT says without its presigned URL: the storage object, never the signature
// in the query.
Error storageStatusError(const QUrl &url, int status)
{
    return Error(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString(), status);
}

} // namespace

PartUploadOperation::PartUploadOperation(Request request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
}

PartUploadOperation::~PartUploadOperation()
{
    m_cancelled = true;
    if (m_put)
        m_put->abort();
}

void PartUploadOperation::start(Progress progress, Finished finished)
{
    LOG_INFO(QStringLiteral("begin of part ") + partText(m_request.part));
    m_progress = std::move(progress);
    m_finished = std::move(finished);
    presign();
}

void PartUploadOperation::cancel()
{
    if (m_cancelled || m_done)
        return;
    LOG_INFO(QStringLiteral("cancelled of part ") + partText(m_request.part));
    m_cancelled = true;
    m_digest.reset();
    if (m_put)
        m_put->abort();
}

void PartUploadOperation::presign()
{
    QPointer<PartUploadOperation> self(this);
    // A request the SDK abandons (its session went, as at logout) still ends the part, so that
    // the job does not wait for it for ever.
    auto watch = ServiceRequestWatch::make([self, queue = m_request.queue] {
        dispatchTo(queue, [self] {
            if (self)
                self->fail(kvt::KVTHTTPError::cancellationError(QUrl()));
        });
    });
    m_request.client->presignedURL(
        m_request.parentID, m_request.s3Key, m_request.part.order,
        [self, watch](const QUrl &url) {
            if (watch->answer() && self)
                self->presigned(url);
        },
        [self, watch](const Error &error) {
            if (watch->answer() && self) {
                LOG_ERROR(error.localizedDescription());
                self->fail(UploadError::classify(error).toError());
            }
        },
        m_request.queue);
    // The part's MD5 is taken while its URL is asked for, after what the request left queued.
    dispatchTo(this, [this] { startDigest(); });
}

void PartUploadOperation::presigned(const QUrl &url)
{
    if (m_cancelled || m_done)
        return;
    if (!url.isValid() || url.isEmpty()) {
        fail(UploadError::unexpected(QStringLiteral("url is empty")).toError());
        return;
    }
    m_url = url;
    // The part goes once both its URL and its MD5 are there, whichever comes last.
    if (!m_contentMD5.isEmpty())
        put();
}

void PartUploadOperation::startDigest()
{
    if (m_cancelled || m_done)
        return;
    if (m_request.part.length == 0) {
        // The one part of an empty file: nothing to read, the MD5 of no bytes.
        PartDigest empty(QString(), m_request.part);
        m_contentMD5 = empty.result().toBase64();
        if (m_url.isValid())
            put();
        return;
    }
    m_digest = std::make_unique<PartDigest>(m_request.path, m_request.part);
    if (!m_digest->window.open(QIODevice::ReadOnly)) {
        TLOG_ERROR(QStringLiteral("part %1: %2").arg(partText(m_request.part), m_digest->window.errorString()));
        m_digest.reset();
        fail(UploadError::cannotReadFile().toError());
        return;
    }
    m_digest->buffer = QByteArray(qMin(DigestChunkSize, qint64(m_request.part.length)), Qt::Uninitialized);
    digestStep();
}

void PartUploadOperation::digestStep()
{
    if (m_cancelled || !m_digest)
        return;
    for (int i = 0; i < DigestChunksPerTurn; ++i) {
        const qint64 got = m_digest->window.read(m_digest->buffer.data(), m_digest->buffer.size());
        if (got < 0) {
            const bool shortRead = m_digest->window.isShortRead();
            TLOG_ERROR(QStringLiteral("part %1: %2").arg(partText(m_request.part), m_digest->window.errorString()));
            m_digest.reset();
            if (shortRead) {
                Outcome outcome;
                outcome.fileChanged = true;
                outcome.error = UploadError::fileModified().toError();
                finish(outcome);
            } else {
                fail(UploadError::cannotReadFile().toError());
            }
            return;
        }
        if (got > 0)
            EVP_DigestUpdate(m_digest->context, m_digest->buffer.constData(), size_t(got));
        if (m_digest->window.atEnd()) {
            m_contentMD5 = m_digest->result().toBase64();
            m_digest.reset();
            LOG_INFO(QStringLiteral("part %1: ok (%2)").arg(partText(m_request.part), QString::fromLatin1(m_contentMD5)));
            if (m_url.isValid())
                put();
            return;
        }
    }
    // Let the queue run what waits (a pause, a cancel) before the next chunks.
    dispatchTo(this, [this] { digestStep(); });
}

void PartUploadOperation::put()
{
    if (m_cancelled)
        return;
    if (m_request.beforePut) {
        m_request.beforePut([self = QPointer<PartUploadOperation>(this)] {
            if (self)
                self->sendPut();
        });
        return;
    }
    sendPut();
}

void PartUploadOperation::sendPut()
{
    if (m_cancelled || m_done)
        return;
    // Streamed from the file as the connection takes it: the part is never held in memory.
    if (m_request.part.length > 0) {
        m_body = new FileWindow(m_request.path, qint64(m_request.part.offset), qint64(m_request.part.length), this);
        if (!m_body->open(QIODevice::ReadOnly)) {
            TLOG_ERROR(QStringLiteral("part %1: %2").arg(partText(m_request.part), m_body->errorString()));
            fail(UploadError::cannotReadFile().toError());
            return;
        }
    }
    m_put = new StoragePut(m_url, {{QByteArrayLiteral("Content-MD5"), m_contentMD5}}, m_body, qint64(m_request.part.length),
                           m_request.transferTimeout, this);
    // The parts of every job on the queue share its kept storage connections.
    if (m_request.queue)
        m_put->setConnections(StorageConnections::of(m_request.queue));
    m_put->start(
        [this](qint64 sent) {
            if (!m_cancelled && m_progress)
                m_progress(quint64(sent));
        },
        [this](const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error) {
            putFinished(answer, error);
        });
}

void PartUploadOperation::putFinished(const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error)
{
    if (m_cancelled)
        return;
    Outcome outcome;
    if (m_body && m_body->isShortRead()) {
        outcome.fileChanged = true;
        outcome.error = UploadError::fileModified().toError();
    } else if (error || !answer) {
        outcome.error = error;
    } else if (answer->status < 200 || answer->status > 299) {
        outcome.error = UploadError::classify(storageStatusError(m_url, answer->status)).toError();
    } else if (const auto etag = answer->header("ETag"); etag && !etag->isEmpty()) {
        // Header names are matched without regard to case; the value is kept as answered.
        outcome.etag = QString::fromLatin1(*etag);
    } else {
        outcome.error = UploadError::unexpected(QStringLiteral("unexpected header value")).toError();
    }
    finish(outcome);
}

void PartUploadOperation::fail(const Error &error)
{
    Outcome outcome;
    outcome.error = error;
    finish(outcome);
}

void PartUploadOperation::finish(Outcome outcome)
{
    if (m_done || m_cancelled)
        return;
    m_done = true;
    m_digest.reset();
    if (m_body) {
        m_body->close();
        m_body->deleteLater();
        m_body = nullptr;
    }
    if (m_put) {
        m_put->deleteLater();
        m_put = nullptr;
    }
    if (outcome.error) {
        LOG_ERROR(outcome.error->localizedDescription());
        // The part's share of the job's progress goes back.
        if (m_progress)
            m_progress(0);
    }
    LOG_INFO(QStringLiteral("end of part ") + partText(m_request.part));
    const Finished finished = m_finished;
    if (finished)
        finished(outcome);
}

} // namespace ferrow
