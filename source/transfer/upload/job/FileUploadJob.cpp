#include "FileUploadJob.h"

#include "transfer/upload/job/PartUploadOperation.h"
#include "transfer/upload/job/UploadJobSupport.h"

#include "FerrowRestClient.h"
#include "KVTHTTPSession.h"

#include "core/Log.h"
#include "core/SerialQueue.h"

FERROW_LOG_TAG("FileUploadJob");

namespace ferrow {

namespace {

using upload_job::isOneOf;

} // namespace

SerialQueue &FileUploadJob::queue()
{
    // Never destroyed: jobs released during the program's exit still go through it.
    static SerialQueue *const instance = [] {
        auto *queue = new SerialQueue(QStringLiteral("FileUploadJob.serialQueue"));
        // The jobs never wait on the queue for an answer: the service's answers to their
        // requests are read here, and the next request goes out from here, without the network
        // thread in between.
        queue->async([context = queue->context()] { kvt::KVTHTTPSession::carryRequestsOn(context); });
        return queue;
    }();
    return *instance;
}

quint64 FileUploadJob::partSizeFor(quint64 fileSize)
{
    if (fileSize / DefaultPartSize >= MaxUploadParts)
        return fileSize / MaxUploadParts + 1;
    return DefaultPartSize;
}

std::optional<std::vector<UploadPart>> FileUploadJob::partition(const File &file, quint64 partSize)
{
    const auto count = file.partCount(partSize, MaxUploadParts);
    if (!count)
        return std::nullopt;
    const auto [whole, rest] = *count;
    std::vector<UploadPart> parts;
    parts.reserve(whole + 1);
    for (quint64 k = 1; k <= whole; ++k)
        parts.push_back(UploadPart{partSize * (k - 1), partSize, k});
    if (rest != 0 || whole == 0)
        parts.push_back(UploadPart{partSize * whole, rest, whole + 1});
    return parts;
}

QString FileUploadJob::serviceFolderID(const QString &parentID)
{
    return parentID == QLatin1String("01") ? QStringLiteral("0") : parentID;
}

std::shared_ptr<FileUploadJob> FileUploadJob::create(std::shared_ptr<File> file, QString parentID,
                                                     std::optional<UploadError> *refusal, Options options)
{
    if (!file)
        qFatal("FileUploadJob needs a file");
    if (file->size() > MaximumFileSize) {
        TLOG_ERROR(UploadError::fileSizeExceeded().localizedDescription());
        if (refusal)
            *refusal = UploadError::fileSizeExceeded();
        return nullptr;
    }
    return adopt(new FileUploadJob(std::move(file), std::move(parentID), std::move(options)));
}

FileUploadJob::FileUploadJob(std::shared_ptr<File> file, QString parentID, Options options)
    : UploadJobMachine(RetryLimit, options.jitter)
    , m_file(std::move(file))
    , m_parentID(std::move(parentID))
    , m_options(std::move(options))
    , m_clock(m_options.clock ? m_options.clock : Clock::shared())
{
    m_defaultPartSize = m_options.partSize ? *m_options.partSize : partSizeFor(m_file->size());
    m_progressTotal = m_file->size();
}

FileUploadJob::~FileUploadJob()
{
    LOG_INFO(QString());
}

kvt::FerrowRestClient &FileUploadJob::client() const
{
    return m_options.client ? *m_options.client : kvt::FerrowRestClient::shared();
}

// --- what others read

QString FileUploadJob::name() const
{
    return m_file->name();
}

bool FileUploadJob::isExecuting() const
{
    return isOneOf(m_state.load(), {&FileUploadPrecheckingState::shared(), &FileUploadPartitioningState::shared(),
                                    &FileUploadStartingState::shared(), &FileUploadRunningState::shared(),
                                    &FileUploadStoppingState::shared()});
}

bool FileUploadJob::isUploading() const
{
    return isOneOf(m_state.load(), {&FileUploadRunningState::shared(), &FileUploadStoppingState::shared()});
}

std::vector<UploadPart> FileUploadJob::parts() const
{
    std::lock_guard lock(m_mutex);
    return m_parts;
}

std::map<quint64, QString> FileUploadJob::etags() const
{
    std::lock_guard lock(m_mutex);
    return m_etags;
}

QString FileUploadJob::s3Key() const
{
    std::lock_guard lock(m_mutex);
    return m_s3Key;
}

bool FileUploadJob::isValidated() const
{
    std::lock_guard lock(m_mutex);
    return m_validated;
}

// --- the machine

void FileUploadJob::performCurrentState(const TransferState *previous)
{
    const TransferState *current = m_state.load();
    if (isState<FileUploadInitialState>(current))
        changeNextState();
    else if (isState<FileUploadPrecheckingState>(current))
        precheck();
    else if (isState<FileUploadPartitioningState>(current))
        partition();
    else if (isState<FileUploadStartingState>(current))
        start();
    else if (isState<FileUploadRunningState>(current))
        run();
    else if (isState<FileUploadStoppingState>(current))
        stop();
    else if (isState<FileUploadSuspendingState>(current))
        suspend(previous);
    else if (isState<FileUploadTerminatingState>(current))
        terminate();
    else if (isState<FileUploadResumingState>(current))
        resumeInterrupted();
    else if (!isState<FileUploadTerminatedState>(current) && !isState<FileUploadSuspendedState>(current))
        qFatal("unexpected state");
}

void FileUploadJob::suspend(const TransferState *previous)
{
    LOG_INFO(QStringLiteral("begin"));
    if (const auto error = this->error())
        LOG_ERROR(error->localizedDescription());
    // The answer of an outstanding request decides what the job keeps (a storage key, a
    // completed upload).
    if (!stopWork(previous))
        changeState(&FileUploadSuspendedState::shared());
    LOG_INFO(QStringLiteral("end"));
}

bool FileUploadJob::stopWork(const TransferState *interrupted)
{
    // Set before anything is stopped: every step, retry and answer looks at it first.
    m_cancelled = true;
    setCancelledState(interrupted);
    cancelRetry();
    if (m_operation) {
        m_operation->cancel();
        m_operation->deleteLater();
        m_operation = nullptr;
    }
    if (!m_requestInFlight)
        return false;
    m_stopWaitsForRequest = true;
    LOG_DEBUG(QStringLiteral("🕐 wait until request completed"));
    return true;
}

void FileUploadJob::resumeInto(const TransferState *interrupted)
{
    if (fileChanged()) {
        // Changed while paused: what was sent no longer matches the file.
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
    } else {
        changeState(interrupted);
    }
}

void FileUploadJob::terminate()
{
    LOG_INFO(QStringLiteral("begin"));
    // Whoever let go of the job meanwhile, it ends: the answers it waits for and the abort
    // come back to it.
    m_keepAlive = shared_from_this();
    // An upload being opened or completed right now: its answer decides whether there is
    // anything to abort.
    if (!stopWork(nullptr))
        finishTerminating();
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::finishStopping()
{
    m_stopWaitsForRequest = false;
    const TransferState *current = m_state.load();
    if (isState<FileUploadSuspendingState>(current))
        changeState(&FileUploadSuspendedState::shared());
    else if (isState<FileUploadTerminatingState>(current))
        finishTerminating();
}

void FileUploadJob::finishTerminating()
{
    const auto error = this->error();
    if (error)
        LOG_ERROR(error->localizedDescription());
    // Only an upload that is still open and did not succeed is aborted: a completed one is the
    // file on the service.
    if (error && !s3Key().isEmpty() && !isValidated()) {
        m_abortPending = true;
        discardParts();
        // The abort is not waited for longer than this; the job is over either way.
        m_abortTimer = m_clock->singleShot(std::chrono::seconds(1), [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->post([job = self.get()] { job->abortAnswered(); });
        });
        return;
    }
    enterTerminated();
}

void FileUploadJob::abortAnswered()
{
    if (!m_abortPending)
        return;
    m_abortPending = false;
    m_abortTimer.reset();
    enterTerminated();
}

void FileUploadJob::enterTerminated()
{
    changeState(&FileUploadTerminatedState::shared());
    // May be the last hold on the job: it is then deleted on its queue, after this.
    const std::shared_ptr<FileUploadJob> release = std::move(m_keepAlive);
}

} // namespace ferrow
