#include "FileUploadJob.h"

#include "transfer/upload/job/PartUploadOperation.h"
#include "transfer/upload/job/UploadJobSupport.h"

#include "FerrowRestClient.h"

#include "core/Log.h"
#include "core/SerialQueue.h"

namespace ferrow {

namespace {

using upload_job::isOneOf;
using upload_job::threadNumber;

} // namespace

SerialQueue &FileUploadJob::queue()
{
    // Never destroyed: jobs released during the program's exit still go through it.
    static SerialQueue *const instance = new SerialQueue(QStringLiteral("FileUploadJob.serialQueue"));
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
        LOG_ERROR(QStringLiteral("[FileUploadJob] ") + UploadError::fileSizeExceeded().localizedDescription());
        if (refusal)
            *refusal = UploadError::fileSizeExceeded();
        return nullptr;
    }
    auto *job = new FileUploadJob(std::move(file), std::move(parentID), std::move(options));
    job->moveToThread(queue().context()->thread());
    // Deleted on its queue, after whatever was queued for it, never inside its own work.
    return std::shared_ptr<FileUploadJob>(job, [](FileUploadJob *gone) { queue().async([gone] { delete gone; }); });
}

FileUploadJob::FileUploadJob(std::shared_ptr<File> file, QString parentID, Options options)
    : QueuedUploadJob(FileUploadInitialState::shared())
    , m_file(std::move(file))
    , m_parentID(std::move(parentID))
    , m_options(std::move(options))
    , m_clock(m_options.clock ? m_options.clock : Clock::shared())
    , m_retry(RetryLimit, m_options.jitter)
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

void FileUploadJob::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        this,
        [weak = weak_from_this(), fn = std::move(fn)] {
            if (const auto self = weak.lock())
                fn();
        },
        Qt::QueuedConnection);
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

bool FileUploadJob::isReady() const
{
    return !isState<FileUploadInitialState>(m_state.load());
}

bool FileUploadJob::isSuspended() const
{
    return isState<FileUploadSuspendedState>(m_state.load());
}

bool FileUploadJob::isTerminated() const
{
    return isState<FileUploadTerminatedState>(m_state.load());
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

const TransferState *FileUploadJob::cancelledState() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelledState;
}

// --- controls

// A control holds the job until it has run: a job let go right after it was cancelled still
// ends properly (and aborts its upload).
void FileUploadJob::cancel(bool needsResume)
{
    LOG_INFO(QStringLiteral("begin"));
    QMetaObject::invokeMethod(
        this, [self = shared_from_this(), needsResume] { self->cancelOnQueue(needsResume); }, Qt::QueuedConnection);
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::resume()
{
    LOG_INFO(QStringLiteral("begin"));
    QMetaObject::invokeMethod(this, [self = shared_from_this()] { self->resumeOnQueue(); }, Qt::QueuedConnection);
    LOG_INFO(QStringLiteral("end"));
}

void FileUploadJob::cancelOnQueue(bool needsResume)
{
    const TransferState *current = m_state.load();
    const bool settled = isOneOf(current, {&FileUploadResumingState::shared(), &FileUploadSuspendingState::shared(),
                                           &FileUploadTerminatingState::shared(), &FileUploadTerminatedState::shared()});
    if (settled || (needsResume && isState<FileUploadSuspendedState>(current))) {
        LOG_WARN(QStringLiteral("now ") + current->name());
        return;
    }
    if (needsResume) {
        changeState(&FileUploadSuspendingState::shared());
    } else {
        setError(UploadError::cancelByUser().toError());
        changeState(&FileUploadTerminatingState::shared());
    }
}

void FileUploadJob::resumeOnQueue()
{
    setProgress(m_progressTotal, 0, true);
    const TransferState *current = m_state.load();
    if (isState<FileUploadInitialState>(current)) {
        m_retry.reset();
        changeNextState();
    } else if (isState<FileUploadSuspendedState>(current)) {
        m_retry.reset();
        changeState(&FileUploadResumingState::shared());
    } else {
        LOG_WARN(QStringLiteral("unexpected resume in ") + current->name() + QStringLiteral(" state"));
    }
}

// --- the machine

void FileUploadJob::changeNextState()
{
    if (m_cancelled) {
        LOG_INFO(QStringLiteral("cancelled due to ") + state().name() + QStringLiteral(" state"));
        return;
    }
    changeState(dynamic_cast<const FileUploadState *>(state().next()));
}

void FileUploadJob::changeState(const TransferState *newState)
{
    LOG_INFO(QStringLiteral("begin in thread ") + threadNumber());
    const TransferState *current = m_state.load();
    if (!newState) {
        LOG_WARN(QStringLiteral("next state does not exist"));
    } else if (newState == current) {
        LOG_WARN(QStringLiteral("same as the current state"));
    } else {
        LOG_INFO(current->name() + QStringLiteral(" -> ") + newState->name());
        setState(newState);
        performCurrentState(current);
    }
    LOG_INFO(QStringLiteral("end"));
}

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
    {
        std::lock_guard lock(m_mutex);
        m_cancelledState = interrupted;
    }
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

void FileUploadJob::resumeInterrupted()
{
    LOG_INFO(QStringLiteral("begin"));
    const TransferState *interrupted = cancelledState();
    if (!interrupted) {
        LOG_ERROR(QStringLiteral("unexpected cancelled state"));
        changeState(&FileUploadTerminatingState::shared());
        LOG_INFO(QStringLiteral("end"));
        return;
    }
    setError(std::nullopt);
    m_cancelled = false;
    {
        std::lock_guard lock(m_mutex);
        m_cancelledState = nullptr;
    }
    if (fileChanged()) {
        // Changed while paused: what was sent no longer matches the file.
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
    } else {
        changeState(interrupted);
    }
    LOG_INFO(QStringLiteral("end"));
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
