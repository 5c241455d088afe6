// The forward steps of a file upload job: announce, divide, open, send, complete, and the
// abort of an upload that ends with an error.

#include "FileUploadJob.h"

#include "transfer/upload/job/ServiceRequestWatch.h"
#include "transfer/upload/job/UploadJobSupport.h"

#include "support/utility/FileDigest.h"

#include "FerrowRestClient.h"
#include "KVTHTTPError.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/ThreadHandOver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>

#include <utility>

namespace ferrow {

namespace {

// The closures of one service request of a job. Both hand over to the job on its queue (the
// SDK delivers on the job, which lives there); a request the SDK abandons without an answer (its
// session went, as at logout) arrives as a failure with the cancellation error, so that nothing
// waits for it for ever.
template <typename Value>
struct RequestClosures
{
    std::function<void(const Value &)> success;
    kvt::FerrowRestClient::Failure failure;
};

template <typename Value>
RequestClosures<Value> requestClosures(const std::weak_ptr<FileUploadJob> &weak,
                                       std::function<void(FileUploadJob &, const Value &)> onSuccess,
                                       std::function<void(FileUploadJob &, const Error &)> onFailure)
{
    auto watch = ServiceRequestWatch::make([weak, onFailure] {
        const auto job = weak.lock();
        if (!job)
            return;
        dispatchTo(job.get(), [weak, onFailure] {
            if (const auto job = weak.lock())
                onFailure(*job, kvt::KVTHTTPError::cancellationError(QUrl()));
        });
    });
    return RequestClosures<Value>{
        [weak, watch, onSuccess](const Value &value) {
            if (!watch->answer())
                return;
            if (const auto job = weak.lock())
                onSuccess(*job, value);
        },
        [weak, watch, onFailure](const Error &error) {
            if (!watch->answer())
                return;
            if (const auto job = weak.lock())
                onFailure(*job, error);
        }};
}

// The HTTP status a failed request was answered with, 0 for none: the code of the service's API
// errors and of the storage's, else the status kept with the response.
int httpStatus(const Error &error)
{
    if (error.code() >= 100 && error.code() <= 599)
        return int(error.code());
    return kvt::KVTHTTPError::responseStatus(error);
}

using upload_job::Nothing;

kvt::FerrowRestClient::Done done(std::function<void(const Nothing &)> success)
{
    return [success = std::move(success)] { success(Nothing{}); };
}

} // namespace

bool FileUploadJob::fileChanged()
{
    return m_file->isModified();
}

void FileUploadJob::beginRequest()
{
    m_requestInFlight = true;
}

bool FileUploadJob::endRequest()
{
    m_requestInFlight = false;
    if (!m_stopWaitsForRequest)
        return false;
    finishStopping();
    return true;
}

void FileUploadJob::precheck()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    beginRequest();
    auto closures = requestClosures<Nothing>(
        weak_from_this(),
        [](FileUploadJob &job, const Nothing &) {
            if (job.endRequest())
                return;
            job.changeNextState();
        },
        [](FileUploadJob &job, const Error &error) {
            if (job.endRequest())
                return;
            // The announcement is never retried: the service said no, or could not be asked.
            job.setError(UploadError::classify(error).toError());
            job.changeState(&FileUploadTerminatingState::shared());
        });
    client().knock(serviceFolderID(m_parentID), name(), m_file->size(), done(closures.success), closures.failure, this);
    // Looked for once the announcement is on its way.
    abortAbandonedUploads();
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::partition()
{
    LOG_INFO(QStringLiteral("begin"));
    LOG_INFO(QStringLiteral("🔍 part size: ") + QString::number(m_defaultPartSize));
    if (cancelledStep())
        return;
    if (fileChanged()) {
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    if (!parts().empty()) {
        LOG_INFO(QStringLiteral("parts already exist"));
        changeNextState();
        return;
    }
    auto parts = partition(*m_file, m_defaultPartSize);
    if (!parts) {
        setError(UploadError::partNumberExceeded().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_parts = std::move(*parts);
    }
    changeNextState();
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::start()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    if (!s3Key().isEmpty()) {
        LOG_INFO(QStringLiteral("s3Key already exist"));
        changeNextState();
        return;
    }
    beginRequest();
    auto closures = requestClosures<QString>(
        weak_from_this(),
        [](FileUploadJob &job, const QString &key) {
            {
                std::lock_guard lock(job.m_mutex);
                job.m_s3Key = key;
            }
            // Recorded before any of the file's bytes go to the storage, so that it is aborted
            // however the job or the program ends: what needs the record waits for it from now
            // on, and it is written once the part's URL is asked for.
            job.awaitRecord(key);
            if (!job.endRequest())
                job.changeNextState();
            job.recordOpenUpload(key);
        },
        [](FileUploadJob &job, const Error &error) { job.requestFailed(error, &FileUploadJob::start); });
    client().createMultipartUpload(serviceFolderID(m_parentID), closures.success, closures.failure, this);
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::run()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    if (s3Key().isEmpty()) {
        // The upload was forgotten by the service (and dropped): a new one comes first.
        reopen();
        return;
    }
    const std::vector<UploadPart> parts = this->parts();
    if (parts.empty()) {
        setError(UploadError::unexpected(QStringLiteral("parts is nil")).toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    const std::map<quint64, QString> etags = this->etags();
    quint64 expected = 0;
    for (const UploadPart &part : parts)
        expected += part.length;

    m_pendingParts.clear();
    m_lastPartError.reset();
    m_runCompletedBytes = 0;
    quint64 counts = 0;
    for (const UploadPart &part : parts) {
        if (etags.count(part.order)) {
            // Sent before a pause or a failed run: counted as done at once, not sent again.
            LOG_INFO(QStringLiteral("etag is exist of part ") + QString::number(part.order));
            m_runCompletedBytes += part.length;
            ++counts;
        } else {
            m_pendingParts.push_back(part);
        }
    }
    setTotals(m_runCompletedBytes, expected, counts, parts.size());
    setProgress(m_file->size(), m_runCompletedBytes, true);
    uploadNextPart();
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::uploadNextPart()
{
    if (cancelledStep())
        return;
    if (m_pendingParts.empty()) {
        runFinished();
        return;
    }
    const UploadPart part = m_pendingParts.front();
    m_pendingParts.erase(m_pendingParts.begin());
    if (fileChanged()) {
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    PartUploadOperation::Request request;
    request.client = &client();
    request.queue = queue().context();
    request.parentID = serviceFolderID(m_parentID);
    request.s3Key = s3Key();
    request.path = m_file->path();
    request.part = part;
    request.transferTimeout = m_options.transferTimeout;
    request.beforePut = [this, key = request.s3Key](std::function<void()> go) {
        whenRecorded(key, [go = std::move(go)](FileUploadJob &) { go(); });
    };
    m_operation = new PartUploadOperation(request, this);
    m_operation->start(
        [this](quint64 sent) { setProgress(m_progressTotal, m_runCompletedBytes + sent, false); },
        [this, part](const PartUploadOperation::Outcome &outcome) { partFinished(part, outcome); });
}

void FileUploadJob::partFinished(const UploadPart &part, const PartUploadOperation::Outcome &outcome)
{
    if (m_operation) {
        m_operation->deleteLater();
        m_operation = nullptr;
    }
    if (outcome.fileChanged) {
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    if (outcome.etag) {
        {
            std::lock_guard lock(m_mutex);
            m_etags[part.order] = *outcome.etag;
        }
        m_runCompletedBytes += part.length;
        setTotals(m_totalBytes + part.length, m_totalBytesExpected, m_totalCounts + 1, m_totalCountsExpected);
        setProgress(m_progressTotal, m_runCompletedBytes, false);
    } else {
        // The run goes on with the other parts; the missing ETag makes it retry at the end.
        m_lastPartError = outcome.error;
    }
    uploadNextPart();
}

void FileUploadJob::runFinished()
{
    LOG_INFO(QStringLiteral("finish operations, restart"));
    if (cancelledStep())
        return;
    const size_t partCount = parts().size();
    const size_t etagCount = etags().size();
    if (partCount == etagCount) {
        changeNextState();
        return;
    }
    LOG_WARN(QStringLiteral("parts.count(%1) != etags.count(%2)").arg(partCount).arg(etagCount));
    if (m_lastPartError) {
        switch (failureKind(*m_lastPartError)) {
        case FailureKind::forgotten:
            startOver(*m_lastPartError);
            return;
        case FailureKind::refused:
            setError(*m_lastPartError);
            changeState(&FileUploadTerminatingState::shared());
            return;
        case FailureKind::transient:
            break;
        }
    }
    retryOrSuspend(m_lastPartError, &FileUploadJob::run);
}

FileUploadJob::FailureKind FileUploadJob::failureKind(const Error &error)
{
    // Part failures carry the failed request inside their upload error.
    const auto upload = UploadError::from(error);
    const Error &request = upload && upload->error() ? *upload->error() : error;
    if (upload && !upload->error())
        return FailureKind::transient; // no request's answer (an unreadable file, a missing ETag)
    return kvt::TransferRetry::failureOf(httpStatus(request));
}

void FileUploadJob::startOver(const Error &cause)
{
    if (m_startedOver) {
        // The new upload was forgotten as well: a third would fare no better. The job ends, and
        // its end aborts the upload.
        const auto upload = UploadError::from(cause);
        const Error &request = upload && upload->error() ? *upload->error() : cause;
        setError(UploadError::unexpected(QStringLiteral("the service lost the upload twice (%1): the file was not stored")
                                             .arg(httpStatus(request)))
                     .toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    LOG_WARN(QStringLiteral("the service no longer knows the upload (%1): a new one is opened").arg(cause.localizedDescription()));
    m_startedOver = true;
    // Aborted all the same: a storage that still holds it would otherwise keep its parts.
    whenRecorded(s3Key(), [key = s3Key()](FileUploadJob &job) { job.sendAbort(serviceFolderID(job.m_parentID), key, job.takeRecord(key)); });
    {
        std::lock_guard lock(m_mutex);
        m_s3Key.clear();
        m_etags.clear();
        m_validated = false;
    }
    retryOrSuspend(cause, &FileUploadJob::reopen);
}

void FileUploadJob::reopen()
{
    changeState(&FileUploadStartingState::shared());
}

void FileUploadJob::stop()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    if (isValidated()) {
        LOG_INFO(QStringLiteral("uploads have already been validated"));
        changeNextState();
        return;
    }
    if (fileChanged()) {
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    if (s3Key().isEmpty()) {
        reopen();
        return;
    }
    QStringList ordered;
    for (const auto &[order, etag] : etags())
        ordered << etag;
    beginRequest();
    auto closures = requestClosures<Nothing>(
        weak_from_this(),
        [](FileUploadJob &job, const Nothing &) {
            {
                std::lock_guard lock(job.m_mutex);
                job.m_validated = true;
            }
            if (job.m_stopWaitsForRequest && isState<FileUploadTerminatingState>(job.m_state.load())) {
                // The cancel came too late: the file is on the service, and the job says so.
                LOG_INFO(QStringLiteral("completed before the cancel took effect"));
                job.setError(std::nullopt);
            }
            if (!job.endRequest())
                job.changeNextState();
            // The record goes once the job is over, so that the next file's job need not wait.
            job.forgetRecord();
        },
        [](FileUploadJob &job, const Error &error) { job.completionFailed(error); });
    client().completeMultipartUpload(serviceFolderID(m_parentID), s3Key(), ordered, name(), done(closures.success),
                                     closures.failure, this);
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::completionFailed(const Error &error)
{
    // An answer that never came (or a service that no longer knows the upload, as after a
    // completion that went through unanswered) leaves open whether the file is stored: the
    // folder is looked at before the failure counts. The request stays in flight meanwhile.
    const bool mayHaveRun = httpStatus(error) == 404 || (error.domain() == Error::NetworkDomain && error.code() != Error::Cancelled);
    if (!mayHaveRun || m_stopWaitsForRequest) {
        requestFailed(error, &FileUploadJob::stop);
        return;
    }
    LOG_WARN(QStringLiteral("completion unanswered (%1): looking for the file on the service").arg(error.localizedDescription()));
    auto closures = requestClosures<QJsonArray>(
        weak_from_this(), [error](FileUploadJob &job, const QJsonArray &entries) { job.checkStoredCopy(entries, error); },
        [error](FileUploadJob &job, const Error &) { job.requestFailed(error, &FileUploadJob::stop); });
    client().folderEntries(serviceFolderID(m_parentID), closures.success, closures.failure, this);
}

void FileUploadJob::checkStoredCopy(const QJsonArray &entries, const Error &failure)
{
    if (m_stopWaitsForRequest) {
        requestFailed(failure, &FileUploadJob::stop);
        return;
    }
    const QString wanted = name().normalized(QString::NormalizationForm_C);
    QString found;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("type")).toString() == QLatin1String("file")
            && entry.value(QStringLiteral("name")).toString().normalized(QString::NormalizationForm_C) == wanted
            && entry.value(QStringLiteral("size")).toInteger(-1) == qint64(m_file->size())) {
            found = entry.value(QStringLiteral("id")).toVariant().toString();
            break;
        }
    }
    if (found.isEmpty()) {
        requestFailed(failure, &FileUploadJob::stop);
        return;
    }
    // The same name and size: the same file only when the service's SHA-1 is the local file's,
    // which is read off the queue.
    auto closures = requestClosures<QString>(
        weak_from_this(),
        [failure](FileUploadJob &job, const QString &stored) {
            handover::startInPool(*QThreadPool::globalInstance(), [weak = job.weak_from_this(), path = job.m_file->path(), stored, failure] {
                const auto local = FileDigest::sha1(QUrl::fromLocalFile(path));
                const bool same = local && QString::fromLatin1(local->toHex()).compare(stored, Qt::CaseInsensitive) == 0;
                if (const auto job = weak.lock())
                    job->post([job = job.get(), same, failure] { job->storedCopyChecked(same, failure); });
            });
        },
        [failure](FileUploadJob &job, const Error &) { job.requestFailed(failure, &FileUploadJob::stop); });
    client().hash(found, closures.success, closures.failure, this);
}

void FileUploadJob::storedCopyChecked(bool same, const Error &failure)
{
    if (!same || m_stopWaitsForRequest) {
        requestFailed(failure, &FileUploadJob::stop);
        return;
    }
    LOG_INFO(QStringLiteral("the service holds the file: the completion went through"));
    {
        std::lock_guard lock(m_mutex);
        m_validated = true;
    }
    forgetRecord();
    if (endRequest())
        return;
    changeNextState();
}

void FileUploadJob::discardParts()
{
    LOG_INFO(QStringLiteral("begin"));
    {
        std::lock_guard lock(m_mutex);
        m_parts.clear();
    }
    whenRecorded(s3Key(), [key = s3Key()](FileUploadJob &job) {
        job.sendAbort(serviceFolderID(job.m_parentID), key, job.takeRecord(key), [](FileUploadJob &job) { job.abortAnswered(); });
    });
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::sendAbort(const QString &parentID, const QString &s3Key, const std::shared_ptr<OpenUploadRecord> &record,
                              std::function<void(FileUploadJob &)> then)
{
    // The answer settles the record even when the job is gone by then (it waits for the abort
    // only so long): it is delivered on the queue, not to the job.
    const auto answered = [weak = weak_from_this(), record, then](bool settled) {
        if (record && settled)
            record->forget();
        if (const auto job = weak.lock(); job && then)
            then(*job);
    };
    client().abortMultipartUpload(
        parentID, s3Key,
        [answered] {
            LOG_INFO(QStringLiteral("discarded parts"));
            answered(true);
        },
        [answered](const Error &error) {
            LOG_ERROR(error.localizedDescription());
            // Any answer of the service settles it (a 404: it holds no such upload); without
            // one the record stays, and a later start tries again.
            answered(httpStatus(error) != 0);
        },
        queue().context());
}

void FileUploadJob::abortAbandonedUploads()
{
    // The folder is read off the queue while the announcement goes; the records found are held
    // by this process from then on, and let go (for the next start) should the job be gone.
    handover::startInPool(*QThreadPool::globalInstance(), [weak = weak_from_this(), folder = openUploadsFolder()] {
        auto found = std::make_shared<std::vector<std::unique_ptr<OpenUploadRecord>>>(OpenUploadRecord::abandoned(folder));
        if (found->empty())
            return;
        if (const auto job = weak.lock()) {
            job->post([job = job.get(), found] {
                for (auto &left : *found) {
                    const std::shared_ptr<OpenUploadRecord> record = std::move(left);
                    LOG_INFO(QStringLiteral("aborting an upload that an earlier run left open"));
                    job->sendAbort(record->parentID(), record->s3Key(), record);
                }
            });
        }
    });
}

QString FileUploadJob::openUploadsFolder() const
{
    return m_options.openUploadsFolder.isEmpty() ? OpenUploadRecord::defaultFolder() : m_options.openUploadsFolder;
}

void FileUploadJob::forgetRecord()
{
    whenRecorded(s3Key(), [key = s3Key()](FileUploadJob &job) {
        // Removed off the queue: the next file need not wait for the file system. The record is
        // held until it is gone, so nobody takes it for a left one meanwhile; one that a crash
        // leaves names a completed upload, whose abort the service answers "no such upload",
        // which settles it.
        if (auto record = job.takeRecord(key))
            handover::startInPool(*QThreadPool::globalInstance(), [record = std::move(record)] { record->forget(); });
    });
}

void FileUploadJob::awaitRecord(const QString &key)
{
    m_afterRecord[key];
}

void FileUploadJob::recordOpenUpload(const QString &key)
{
    awaitRecord(key);
    handover::startInPool(*QThreadPool::globalInstance(), [weak = weak_from_this(), folder = openUploadsFolder(), parentID = serviceFolderID(m_parentID), key] {
        std::shared_ptr<OpenUploadRecord> record = OpenUploadRecord::record(folder, parentID, key);
        // A job gone meanwhile lets go of it: the next start aborts the upload.
        if (const auto job = weak.lock())
            job->post([job = job.get(), key, record = std::move(record)]() mutable { job->recordWritten(key, std::move(record)); });
    });
}

void FileUploadJob::recordWritten(const QString &key, std::shared_ptr<OpenUploadRecord> record)
{
    if (key == s3Key())
        m_record = std::move(record);
    else if (record)
        m_droppedRecords[key] = std::move(record); // started over meanwhile: for its abort
    auto waiting = m_afterRecord.extract(key);
    if (!waiting.empty()) {
        for (auto &then : waiting.mapped())
            then(*this);
    }
}

void FileUploadJob::whenRecorded(const QString &key, std::function<void(FileUploadJob &)> then)
{
    if (const auto waiting = m_afterRecord.find(key); waiting != m_afterRecord.end())
        waiting->second.push_back(std::move(then));
    else
        then(*this);
}

std::shared_ptr<OpenUploadRecord> FileUploadJob::takeRecord(const QString &key)
{
    if (key == s3Key())
        return std::exchange(m_record, nullptr);
    auto dropped = m_droppedRecords.extract(key);
    return dropped.empty() ? nullptr : std::move(dropped.mapped());
}

void FileUploadJob::requestFailed(const Error &error, void (FileUploadJob::*step)())
{
    if (endRequest())
        return;
    const UploadError failure = UploadError::classify(error);
    switch (failureKind(error)) {
    case FailureKind::forgotten:
        if (step == &FileUploadJob::stop) {
            // The service no longer knows the upload it was to complete.
            startOver(failure.toError());
            return;
        }
        [[fallthrough]];
    case FailureKind::refused:
        // The service refused the request itself: asking again would only be refused again.
        setError(failure.toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    case FailureKind::transient:
        break;
    }
    retryOrSuspend(failure.toError(), step);
}

void FileUploadJob::retryOrSuspend(const std::optional<Error> &cause, void (FileUploadJob::*step)())
{
    if (auto exhausted = m_retry.increment(cause)) {
        setError(exhausted->toError());
        changeState(&FileUploadSuspendingState::shared());
        return;
    }
    LOG_INFO(m_retry.retryDescription());
    const auto delay = std::chrono::milliseconds(qint64(m_retry.retryDelay() * 1000.0));
    const quint64 generation = ++m_retryGeneration;
    m_retryTimer = m_clock->singleShot(delay, [weak = weak_from_this(), step, generation] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->post([job = self.get(), step, generation] {
            // A retry withdrawn by a pause or an end stays withdrawn, even when the job has
            // continued since.
            if (generation != job->m_retryGeneration || !job->m_retryTimer)
                return;
            job->m_retryTimer.reset();
            if (job->cancelledStep())
                return;
            (job->*step)();
        });
    });
}

void FileUploadJob::cancelRetry()
{
    ++m_retryGeneration;
    m_retryTimer.reset();
}

} // namespace ferrow
