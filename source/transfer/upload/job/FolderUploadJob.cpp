/*
 * Runs the life cycle of a folder job: performCurrentState() maps the current state to its step,
 * and a pause or an end goes through suspend() or terminate(). Both raise m_cancelled, pass the
 * stop on to the current file job, and then either settle at once or set m_settling and leave the
 * rest to settleIfWaiting(). Steps bracket a service request with beginRequest() and endRequest(),
 * so that its answer can complete a waiting pause. Lists that other threads read are copied under
 * m_mutex, while the settling fields belong to the job's queue.
 */
#include "FolderUploadJob.h"

#include "transfer/upload/job/UploadJobSupport.h"

#include "support/localization/L10n.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/SerialQueue.h"

namespace ferrow {

namespace {

using upload_job::isOneOf;

} // namespace

SerialQueue &FolderUploadJob::queue()
{
    // Never destroyed: jobs released during the program's exit still go through it.
    static SerialQueue *const instance = new SerialQueue(QStringLiteral("FolderUploadJob.serialQueue"));
    return *instance;
}

std::shared_ptr<FolderUploadJob> FolderUploadJob::create(QString baseFolderID, QString localFolder, QString name,
                                                         Options options)
{
    return adopt(new FolderUploadJob(std::move(baseFolderID), std::move(localFolder), std::move(name), std::move(options)));
}

FolderUploadJob::FolderUploadJob(QString baseFolderID, QString localFolder, QString name, Options options)
    : UploadJobMachine(RetryLimit)
    , m_baseFolderID(std::move(baseFolderID))
    , m_baseFolderLocalPath(std::move(localFolder))
    , m_name(std::move(name))
    , m_options(std::move(options))
{
}

FolderUploadJob::~FolderUploadJob()
{
    // File jobs are handed out as shared pointers and may outlive this job, so their connections
    // are cut here.
    for (const QMetaObject::Connection &connection : m_fileJobConnections)
        QObject::disconnect(connection);
}

kvt::FerrowRestClient &FolderUploadJob::client() const
{
    return m_options.client ? *m_options.client : kvt::FerrowRestClient::shared();
}

kvt::KVTRestClient &FolderUploadJob::restClient() const
{
    return m_options.restClient ? *m_options.restClient : kvt::KVTRestClient::sharedClient();
}

UploadError FolderUploadJob::leftOutError(const QStringList &names)
{
    // With five names the text gets the count 5 and "a, b, c, …"; with three or fewer there is no
    // ellipsis.
    QStringList shown = names.mid(0, LeftOutNamesShown);
    if (names.size() > LeftOutNamesShown)
        shown << QStringLiteral("…");
    return UploadError::unexpected(L10n::transferUploadFolderLeftOut(names.size(), shown.join(QStringLiteral(", "))));
}

// --- what others read

bool FolderUploadJob::isExecuting() const
{
    // A job that is suspending or terminating does not count as executing, even while a request is
    // still unanswered.
    return isOneOf(m_state.load(), {&FolderUploadScanningState::shared(), &FolderUploadPrecheckingState::shared(),
                                    &FolderUploadCreatingState::shared(), &FolderUploadRunningState::shared()});
}

bool FolderUploadJob::isUploading() const
{
    return isState<FolderUploadRunningState>(m_state.load());
}

std::vector<std::shared_ptr<File>> FolderUploadJob::filesInUpdateFolder() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

std::vector<std::shared_ptr<FileUploadJob>> FolderUploadJob::fileUploadJobs() const
{
    std::lock_guard lock(m_mutex);
    return m_fileJobs;
}

std::shared_ptr<FileUploadJob> FolderUploadJob::currentFileUploadJob() const
{
    // The copy keeps the file job alive for the caller even if the queue moves on to the next one;
    // it may be null.
    std::lock_guard lock(m_mutex);
    return m_currentFileJob;
}

QStringList FolderUploadJob::leftOut() const
{
    std::lock_guard lock(m_mutex);
    return m_leftOut;
}

// --- the machine

void FolderUploadJob::performCurrentState(const TransferState *previous)
{
    const TransferState *current = m_state.load();
    if (isState<FolderUploadInitialState>(current))
        changeNextState();
    else if (isState<FolderUploadScanningState>(current))
        scan();
    else if (isState<FolderUploadPrecheckingState>(current))
        precheck();
    else if (isState<FolderUploadCreatingState>(current))
        create();
    else if (isState<FolderUploadRunningState>(current))
        run();
    else if (isState<FolderUploadSuspendingState>(current))
        suspend(previous);
    else if (isState<FolderUploadTerminatingState>(current))
        terminate();
    else if (isState<FolderUploadResumingState>(current))
        resumeInterrupted();
    else if (!isState<FolderUploadTerminatedState>(current) && !isState<FolderUploadSuspendedState>(current))
        qFatal("unexpected state");
}

void FolderUploadJob::fail(const Error &error)
{
    // Set before the state changes, so that terminate() finds the error to log.
    setError(error);
    changeState(&FolderUploadTerminatingState::shared());
}

// Depends on the current state, so ask only once the job is Suspending or Terminating; any other
// state is judged like an end.
bool FolderUploadJob::waitsBeforeSettling() const
{
    // A request's answer may carry what the job must keep (a folder's identifier), so a pause
    // waits for it; an end does not need it.
    if (m_requestInFlight && isState<FolderUploadSuspendingState>(m_state.load()))
        return true;
    // The current file job first has to come to rest: paused for a pause, ended for an end,
    // so that no multipart upload stays open behind a finished folder job.
    if (const auto job = currentFileUploadJob()) {
        // A file job that ended by itself never becomes suspended, so a pause must accept that too
        // or it would wait forever.
        if (isState<FolderUploadSuspendingState>(m_state.load()))
            return !job->isSuspended() && !job->isTerminated();
        return !job->isTerminated();
    }
    return false;
}

void FolderUploadJob::settleIfWaiting()
{
    if (!m_settling || waitsBeforeSettling())
        return;
    m_settling = false;
    // The job may be held by this reference alone; the local keeps it alive until the method
    // returns.
    const std::shared_ptr<FolderUploadJob> release = std::move(m_keepAlive);
    // If an end overtook a waiting pause, the state can already be Terminated; then only the
    // reference is dropped.
    if (isState<FolderUploadSuspendingState>(m_state.load())) {
        changeState(&FolderUploadSuspendedState::shared());
        LOG_DEBUG(QStringLiteral("✅️ suspended"));
    } else if (isState<FolderUploadTerminatingState>(m_state.load())) {
        enterTerminated();
    }
}

void FolderUploadJob::suspend(const TransferState *previous)
{
    LOG_INFO(QStringLiteral("begin"));
    if (const auto error = this->error())
        LOG_ERROR(error->localizedDescription());
    m_cancelled = true;
    setCancelledState(previous);
    if (const auto job = currentFileUploadJob(); job && !job->isFinished())
        job->pause();
    // Checked after pause(), because a file job that rests at once leaves nothing to wait for.
    if (waitsBeforeSettling()) {
        LOG_DEBUG(QStringLiteral("🕐 wait until request completed"));
        m_settling = true;
        // Keeps the job alive while it waits, even if its owners let go; settleIfWaiting() breaks
        // the cycle.
        m_keepAlive = shared_from_this();
    } else {
        changeState(&FolderUploadSuspendedState::shared());
        LOG_DEBUG(QStringLiteral("✅️ suspended"));
    }
    LOG_INFO(QStringLiteral("end"));
}

void FolderUploadJob::terminate()
{
    LOG_INFO(QStringLiteral("begin"));
    if (const auto error = this->error())
        LOG_ERROR(error->localizedDescription());
    m_cancelled = true;
    setCancelledState(nullptr);
    // Also from Suspended: the paused file job still holds an open multipart upload.
    if (const auto job = currentFileUploadJob(); job && !job->isTerminated())
        job->cancel();
    if (waitsBeforeSettling()) {
        m_settling = true;
        m_keepAlive = shared_from_this();
    } else {
        enterTerminated();
    }
    LOG_INFO(QStringLiteral("end"));
}

void FolderUploadJob::enterTerminated()
{
    changeState(&FolderUploadTerminatedState::shared());
}

void FolderUploadJob::resumeInto(const TransferState *interrupted)
{
    // Zeroed before the state changes, so that the restarted step's own progress is not
    // overwritten.
    setProgress(0, 0, true);
    changeState(interrupted);
}

void FolderUploadJob::beginRequest()
{
    // A single flag, so only one request may be open at a time.
    m_requestInFlight = true;
}

bool FolderUploadJob::endRequest()
{
    // Cleared first, since waitsBeforeSettling() reads it and a pause would otherwise never
    // settle.
    m_requestInFlight = false;
    if (!m_cancelled)
        return false;
    // Settling may release the last reference to the job, so no member is touched after it.
    settleIfWaiting();
    return true;
}

} // namespace ferrow
