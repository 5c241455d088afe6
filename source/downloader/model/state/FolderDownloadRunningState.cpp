/*
 * Works through the step list on the job's worker, one step at a time. Folder steps finish within
 * the call; file steps start a job that reports from its own queue, and the worker sleeps on the
 * job's rendezvous until that job has ended. A cancel replaces the state object, which the loop
 * checks before and after each step. Done marks and errors live in the shared steps and the file
 * job in the context, so a new state object after a pause can carry on from them.
 */
#include "downloader/model/state/FolderDownloadRunningState.h"

#include "downloader/model/job/DownloadError.h"
#include "downloader/model/job/FileDownloadJob.h"
#include "downloader/model/job/MakeLocalDirectoryJob.h"
#include "downloader/model/state/FolderDownloadCancelingState.h"
#include "downloader/model/state/FolderDownloadCompletedState.h"
#include "support/localization/L10n.h"
#include "support/utility/FileManager.h"

#include "core/ByteCountFormatter.h"
#include "core/ConfinedDirectory.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QDir>

FERROW_LOG_TAG("FolderDownloadRunningState");

namespace ferrow {

namespace {

ByteCountFormatter throughputFormatter()
{
    ByteCountFormatter formatter;
    formatter.setAllowsNonnumericFormatting(false);
    formatter.setZeroPadsFractionDigits(true);
    formatter.setIncludesActualByteCount(true);
    return formatter;
}

} // namespace

DownloadJobState FolderDownloadRunningState::state() const
{
    return DownloadJobState::running;
}

void FolderDownloadRunningState::cancel(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
    // The step job hears it first, so that the worker waiting on it is released.
    if (context.m_currentJob) {
        // The members are read directly, as the job's lock is already held here. Pausing rather
        // than cancelling keeps the file job fit to be continued by the next run.
        if (context.m_needsResume)
            context.m_currentJob->pause();
        else
            context.m_currentJob->cancel();
    }
    context.changeStateLocked(std::make_shared<FolderDownloadCancelingState>());
}

void FolderDownloadRunningState::run(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("run(context:)"));
    context.setError(std::nullopt);
    executeSteps(context);
    // The change is refused when a cancel came, even one after the loop's last check, and
    // Canceling must then be told that the worker has stopped.
    if (!context.changeState(this, std::make_shared<FolderDownloadCompletedState>()))
        context.setReadyToCancel();
}

void FolderDownloadRunningState::fail(FolderDownloadJob &context, FolderDownloadStep &step, const Error &error)
{
    TLOG_ERROR(QStringLiteral("%1").arg(error.localizedDescription()));
    // The step's copy outlasts a pause, while the job's copy is cleared when the next run begins;
    // executeSteps() restores the latter from the steps. Recording an error does not stop the
    // loop.
    step.setError(error);
    context.setError(error);
}

void FolderDownloadRunningState::executeSteps(FolderDownloadJob &context)
{
    const auto start = context.m_clock->monotonicNow();
    // The list is copied but its elements are shared pointers, so a done mark set here is seen by
    // the run after a pause.
    const FolderDownloadSteps steps = context.steps();
    const std::size_t count = steps.size();
    for (std::size_t i = 0; i < count; ++i) {
        FolderDownloadStep &step = *steps[i];
        if (context.stateObject().get() != this) {
            TLOG_DEBUG(QStringLiteral("stop the loop"));
            context.setReadyToCancel();
            return;
        }
        TLOG_DEBUG(QStringLiteral("\u2728\uFE0F%1 / %2").arg(i + 1).arg(count));
        if (step.isDone()) {
            TLOG_DEBUG(QStringLiteral("skip %1").arg(FolderDownloadStep::rawValue(step.exec())));
            continue;
        }
        if (step.exec() == FolderDownloadStep::Execution::makeDirectory)
            executeMakeDirectoryJob(context, step);
        else
            executeFileDownloadJob(context, step);
        // A pause during the last step has no further turn of the loop to catch it. Without this
        // check the current job would be cleared below, and Resuming would then list the tree
        // again instead of continuing the file.
        if (context.stateObject().get() != this) {
            TLOG_DEBUG(QStringLiteral("stop the loop"));
            context.setReadyToCancel();
            return;
        }
    }

    const qint64 written = context.totalBytesWritten();
    // The added second rounds up and keeps the division below from meeting zero: 0.4 s counts as
    // 1, 4.6 s as 5.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(context.m_clock->monotonicNow() - start).count() + 1;
    const ByteCountFormatter formatter = throughputFormatter();
    TLOG_INFO(QStringLiteral("%1 %2s %3/s")
                 .arg(formatter.string(written))
                 .arg(seconds)
                 .arg(formatter.string(written / seconds)));
    context.setCurrentJob(nullptr);
    // A run after a pause starts without an error: the failures of the steps done before it
    // still count, and the job ends with the last of them.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (const auto error = (*it)->error()) {
            context.setError(error);
            break;
        }
    }
    if (context.services().trackEvent) {
        context.services().trackEvent(QStringLiteral("Complete folder downloading"),
                                      {{QStringLiteral("Size"), FileManager::sizeOf(written)}});
    }
}

void FolderDownloadRunningState::executeMakeDirectoryJob(FolderDownloadJob &context, FolderDownloadStep &step)
{
    // Done here means tried: a folder step is not repeated after a pause, and a failure stays in
    // its error.
    step.setDone(true);
    if (!Paths::isPlainFileName(step.name())) {
        fail(context, step, makeError(DownloadError::invalidName));
        return;
    }
    const auto job = MakeLocalDirectoryJob::create(context.destFolderURL().toLocalFile(),
                                                   step.path().split(QLatin1Char('/')));
    // This also lets a pause at this point resume into Running, since Resuming takes a current job
    // as the sign that the steps are there.
    context.setCurrentJob(job);
    // Returns with the work finished, so the error can be read at once without waiting on the
    // rendezvous.
    job->resume();
    if (const auto error = job->error())
        fail(context, step, *error);
}

void FolderDownloadRunningState::executeFileDownloadJob(FolderDownloadJob &context, FolderDownloadStep &step)
{
    if (!Paths::isPlainFileName(step.name())) {
        step.setDone(true);
        fail(context, step, makeError(DownloadError::invalidName));
        return;
    }
    const QString root = context.destFolderURL().toLocalFile();
    QStringList folder = step.path().split(QLatin1Char('/'));
    // "Photos/2020/a.jpg" leaves Photos and 2020, the folder the file goes into.
    folder.removeLast();
    {
        // Its folder's step made it, or failed to: without it the file has nowhere to go, and
        // is not fetched.
        const auto opened = ConfinedDirectory::open(root, folder);
        if (!opened.isOpen()) {
            step.setDone(true);
            fail(context, step, opened.error()->withUserInfo(Error::LocalizedDescriptionKey, L10n::downloadErrorCannotSave(step.name())));
            return;
        }
    }

    std::shared_ptr<FileDownloadJob> job = std::dynamic_pointer_cast<FileDownloadJob>(context.currentJob());
    // After a pause the current job is this very file's and is used again. Otherwise it is a
    // folder job, for which the cast gives null, or another file's job with a different ID.
    if (!job || job->ID() != step.ID()) {
        job = FileDownloadJob::create(step.ID(), step.name(),
                                      QUrl::fromLocalFile(QDir(root).filePath(folder.join(QLatin1Char('/')))),
                                      context.services());
        // Its reports come from its own queue; the object itself belongs with the program's.
        if (QCoreApplication *application = QCoreApplication::instance(); application && job->thread() != application->thread())
            job->moveToThread(application->thread());
        job->confineDestination(root, folder);
        job->setIsPartOfFolderDownload(true);
    }

    // Bytes roll up as the difference from where both stood: a file that continues counts
    // only what is new, and one that starts over takes back what it had.
    const qint64 fileStart = job->totalBytesWritten();
    // With the folder at 500 and a continued file at 200, a report of 260 gives 500 + 260 - 200 =
    // 560; a restart from 0 gives 300.
    const qint64 folderStart = context.totalBytesWritten();
    // The folder job holds the file job as its current one, so a strong pointer in the file job's
    // connection would keep both alive in a cycle.
    std::weak_ptr<FolderDownloadJob> weak = context.shared_from_this();
    m_progressObserve = QObject::connect(job.get(), &DownloadJob::totalBytesWrittenChanged, job.get(),
                                         [weak, fileStart, folderStart](qint64 fileTotal) {
                                             if (const auto folderJob = weak.lock()) {
                                                 folderJob->setTotalBytesWritten(folderStart + fileTotal - fileStart);
                                                 folderJob->setTotalBytesExpectedToWrite(folderJob->totalBytesExpectedToWrite());
                                             }
                                         }, Qt::DirectConnection);
    // Shared with the connection, so a report still being delivered while unobserve() runs has a
    // valid flag to write to.
    const auto ended = std::make_shared<bool>(false);
    // Connected before the start, so that an end that comes at once is not missed. The direct
    // connection runs on the reporting thread and needs no event loop to wake the worker.
    m_stateObserve = QObject::connect(job.get(), &DownloadJob::stateChanged, job.get(),
                                      [ended, rendezvous = context.m_rendezvous](DownloadJobState state) {
                                          if (state == DownloadJobState::suspended || state == DownloadJobState::completed)
                                              FolderDownloadJob::signal(rendezvous, [&] { *ended = true; });
                                      }, Qt::DirectConnection);
    const auto unobserve = [this] {
        QObject::disconnect(m_progressObserve);
        QObject::disconnect(m_stateObserve);
    };
    // Refused when a cancel has already replaced this state: the step stays undone and the
    // caller's check ends the loop.
    if (!context.startStepJob(this, job)) {
        unobserve();
        return;
    }
    // A pause or cancel reaches the file job, which then ends one way or the other.
    context.waitFor([&] { return *ended; });
    unobserve();

    // A file that a cancel stopped is not done, even though its job has ended.
    if (job->state() == DownloadJobState::completed && !job->isCancelled())
        step.setDone(true);
    // Read for either ending: a job suspended with an error leaves its step undone, yet the error
    // is recorded and the loop moves on.
    if (const auto error = job->error())
        fail(context, step, *error);
}

} // namespace ferrow
