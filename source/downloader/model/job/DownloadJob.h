#pragma once

#include "core/Error.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

namespace ferrow {

// The states every download job shares, with their job state numbers.
enum class DownloadJobState : qint64 {
    initial = 0,   // created, not started
    preparing = 1, // a folder job lists the remote tree
    running = 2,   // transferring (a file job also while it waits for its URL or a retry)
    canceling = 3, // a folder job waits for its current step to stop
    suspended = 4, // stopped, resumable
    completed = 5, // ended: error() tells success from failure
    resuming = 6,  // a folder job is about to continue
    verifying = 7, // a file job checks its bytes against the service's hash
};

// "initial", "preparing", ... "verifying"; "unknown" for any other number.
QString stateDescription(DownloadJobState state);

// The local date and time as "%d%02d%02d%02d%02d%02d" (2024-03-05 07:08:09 gives
// "20240305070809"), appended after a blank to a name that is taken; empty for an invalid date.
QString timestampText(const QDateTime &localTime);
// The same for now, by the shared Clock.
QString timestampText();

// A download in the download list, or a step of a folder download: a file, a folder tree or a
// local folder. The list, its rows and the folder job drive it through resume(), pause() and
// cancel() and watch it through the signals below.
//
// state, the byte totals and the count are signalled at every assignment, also when the value
// does not change, on the thread that assigns (usually one of the job's own): connect with a
// context object on the thread that should react. error and name are plain values that
// receivers read when told. Every member may be read from any thread.
class DownloadJob : public QObject
{
    Q_OBJECT

public:
    ~DownloadJob() override;

    // The service item's identifier.
    QString ID() const { return m_ID; }
    // The last failure; none when the job has not failed, also after a cancellation.
    std::optional<Error> error() const;
    // The display name; a file job's becomes the stored file's name once it is saved.
    QString name() const;
    DownloadJobState state() const { return m_state.load(); }
    qint64 totalBytesExpectedToWrite() const { return m_totalBytesExpectedToWrite.load(); }
    qint64 totalBytesWritten() const { return m_totalBytesWritten.load(); }
    // Items the job covers: 1 for a file, the number of steps for a folder.
    qint64 totalCount() const { return m_totalCount.load(); }
    // Ended by the user's cancel (state completed, no error): nothing to tell the user about.
    bool isCancelled() const { return m_cancelled.load(); }

    // Pauses a running job: it ends suspended and resumable. Returns at once; any thread.
    void pause() { cancel(true); }
    // Ends the job: completed, no error, cancelled. Returns at once; any thread.
    void cancel() { cancel(false); }
    // Starts a new job or continues a suspended one. Returns at once; any thread.
    virtual void resume() = 0;

Q_SIGNALS:
    void stateChanged(ferrow::DownloadJobState state);
    void totalBytesExpectedToWriteChanged(qint64 totalBytesExpectedToWrite);
    void totalBytesWrittenChanged(qint64 totalBytesWritten);
    // With the state the job was in when it counted: a receiver on another thread gets the count
    // later, when the job may have moved on.
    void totalCountChanged(qint64 totalCount, ferrow::DownloadJobState state);

protected:
    DownloadJob(QString ID, QString name);

    // What pause() (needsResume) and cancel() (not) ask of the job; derived jobs bring the
    // two public operations back into view with `using DownloadJob::cancel;`.
    virtual void cancel(bool needsResume) = 0;

    void setState(DownloadJobState state);
    void setError(const std::optional<Error> &error);
    void setName(const QString &name);
    void setTotalBytesExpectedToWrite(qint64 bytes);
    void setTotalBytesWritten(qint64 bytes);
    void setTotalCount(qint64 count);
    void setCancelled(bool cancelled) { m_cancelled = cancelled; }

private:
    const QString m_ID;
    mutable std::mutex m_mutex; // error and name
    std::optional<Error> m_error;
    QString m_name;
    std::atomic<DownloadJobState> m_state{DownloadJobState::initial};
    std::atomic<qint64> m_totalBytesExpectedToWrite{0};
    std::atomic<qint64> m_totalBytesWritten{0};
    std::atomic<qint64> m_totalCount{0};
    std::atomic<bool> m_cancelled{false};
};

} // namespace ferrow
