#pragma once

#include "downloader/model/job/DownloadJob.h"
#include "downloader/model/job/DownloadServices.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow {

class DownloadState;
class SerialQueue;

// One item of a folder download: a folder to make or a file to fetch, in the order the steps
// run (depth first, every folder before what it holds). The job, its worker and the details
// window share the steps; what a step is never changes, whether it is done and how it ended
// may change while the job runs.
class FolderDownloadStep
{
public:
    enum class Execution { downloadFile, makeDirectory };
    // "downloadFile", "makeDirectory"; and back (none for any other text).
    static QString rawValue(Execution exec);
    static std::optional<Execution> execution(const QString &rawValue);

    FolderDownloadStep(QString ID, Execution exec, QString name, QString path, quint64 size);

    // The service item's identifier.
    const QString &ID() const { return m_ID; }
    Execution exec() const { return m_exec; }
    // The item's name on the service.
    const QString &name() const { return m_name; }
    // Where the item lands below the destination, names joined by "/", beginning with the top
    // folder's local name.
    const QString &path() const { return m_path; }
    // The size the service reports.
    quint64 size() const { return m_size; }

    bool isDone() const { return m_isDone.load(); }
    void setDone(bool done) { m_isDone = done; }
    // How the step failed; none while it has not (or has not yet) failed.
    std::optional<Error> error() const;
    void setError(const std::optional<Error> &error);

private:
    const QString m_ID;
    const Execution m_exec;
    const QString m_name;
    const QString m_path;
    const quint64 m_size;
    std::atomic<bool> m_isDone{false};
    mutable std::mutex m_mutex;
    std::optional<Error> m_error;
};

using FolderDownloadSteps = std::vector<std::shared_ptr<FolderDownloadStep>>;

// Downloads a remote folder with everything below it into a local folder.
//
// A state object decides what the job does (one class per state, model/state/): Preparing lists
// the remote tree into steps, one request per folder, 0.3 s apart; Running makes the folders and
// runs a FileDownloadJob per file, one after the other; Canceling, Suspended, Completed and
// Resuming settle and continue it. One worker thread per start runs the current state; a
// pause or a cancel only replaces the state object (under the job's lock) and wakes the worker
// from whatever it waits on (a pause on the Clock, a listing, the end of a file); the worker
// stops at its next look at the state, says it is ready to cancel, and Canceling settles the
// job as Suspended (a pause) or Completed (a cancel). A paused job continues where it stopped:
// the done steps are skipped and the interrupted file goes on with a range request; a job
// paused while it listed lists again from the start.
//
// Everything lands below the destination: names that come from the service are used only as
// single names ("", ".", "..", "/" and NUL are refused, as a failed step), folders and files
// are made one name at a time without following links, and the top folder gets " <stamp>"
// when its name is taken.
//
// Make jobs with create(); the download list (or the remote item chooser through it) holds
// them. resume(), pause() and cancel() return at once and may be called from any thread.
class FolderDownloadJob : public DownloadJob, public std::enable_shared_from_this<FolderDownloadJob>
{
    Q_OBJECT

public:
    // The pause before each folder listing, and before a suspended job goes on.
    static constexpr std::chrono::milliseconds RequestPause{300};
    static constexpr std::chrono::milliseconds ResumingPause{300};

    static std::shared_ptr<FolderDownloadJob> create(const QString &ID, const QString &name, const QUrl &destFolderURL,
                                                     const DownloadServices &services = DownloadServices::shared());
    ~FolderDownloadJob() override;

    QUrl destFolderURL() const { return m_destFolderURL; }
    const DownloadServices &services() const { return m_services; }
    // The steps of the latest listing, in order.
    FolderDownloadSteps steps() const;
    // The step job running or run last: a FileDownloadJob or a MakeLocalDirectoryJob.
    std::shared_ptr<DownloadJob> currentJob() const;
    // Whether the cancel in progress is a pause (true) or the end (false).
    bool needsResume() const;
    bool isReadyToCancel() const;
    // The type name of the current state object ("FolderDownloadRunningState").
    QString stateObjectName() const;
    // A worker is running the job.
    bool isWorking() const;

    using DownloadJob::cancel;
    void resume() override;

protected:
    void cancel(bool needsResume) override;

private:
    friend class FolderDownloadInitialState;
    friend class FolderDownloadPreparingState;
    friend class FolderDownloadRunningState;
    friend class FolderDownloadCancelingState;
    friend class FolderDownloadSuspendedState;
    friend class FolderDownloadCompletedState;
    friend class FolderDownloadResumingState;

    // The job's lock and what its worker waits on; callbacks that may outlive the job hold it.
    // Receivers of the job's state, told with the lock held, may read the job on that thread.
    struct Rendezvous
    {
        std::recursive_mutex mutex;
        std::condition_variable_any changed;
    };

    FolderDownloadJob(const QString &ID, const QString &name, const QUrl &destFolderURL, const DownloadServices &services);

    void work();
    std::shared_ptr<DownloadState> stateObject() const;
    // Worker: replaces `from` by `to`, unless a cancel replaced `from` already; false then.
    bool changeState(const DownloadState *from, std::shared_ptr<DownloadState> to);
    // With the lock held (a cancel).
    void changeStateLocked(std::shared_ptr<DownloadState> to);
    // Worker: waits `delay` on the clock; false when the state left `in` meanwhile.
    bool waitIn(const DownloadState *in, std::chrono::milliseconds delay);
    // Worker: waits until `ready` (read under the lock) or, with `in`, until the state leaves
    // `in`. True when ready.
    bool waitFor(const std::function<bool()> &ready, const DownloadState *in = nullptr);
    // Runs `change` under the lock and wakes the worker; for callbacks that hold `rendezvous`.
    static void signal(const std::shared_ptr<Rendezvous> &rendezvous, const std::function<void()> &change);
    // Worker: makes `job` the current step job and starts it, in one step with the look at the
    // state, so that a cancel either finds it or keeps it from starting. False when the state
    // left `in`.
    bool startStepJob(const DownloadState *in, const std::shared_ptr<DownloadJob> &job);
    void setCurrentJob(const std::shared_ptr<DownloadJob> &job);
    void setSteps(FolderDownloadSteps steps);
    void setReadyToCancel();
    // Lock held.
    void setReadyToCancelLocked();

    // Reached by the state objects.
    using DownloadJob::setError;
    using DownloadJob::setName;
    using DownloadJob::setTotalBytesExpectedToWrite;
    using DownloadJob::setTotalBytesWritten;
    using DownloadJob::setTotalCount;

    static SerialQueue &timerQueue();

    const QUrl m_destFolderURL;
    const DownloadServices m_services;
    const std::shared_ptr<Clock> m_clock;
    const std::shared_ptr<Rendezvous> m_rendezvous = std::make_shared<Rendezvous>();
    // Under the lock.
    std::shared_ptr<DownloadState> m_stateObject;
    std::shared_ptr<DownloadJob> m_currentJob;
    FolderDownloadSteps m_steps;
    bool m_isReadyToCancel = false;
    bool m_needsResume = true;
    bool m_working = false;
};

} // namespace ferrow
