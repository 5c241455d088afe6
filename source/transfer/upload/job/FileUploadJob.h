#pragma once

#include "transfer/retry/RetryCounter.h"
#include "transfer/upload/job/OpenUploadRecord.h"
#include "transfer/upload/job/PartUploadOperation.h"
#include "transfer/upload/job/UploadJobMachine.h"
#include "transfer/upload/job/UploadPart.h"
#include "transfer/upload/model/File.h"
#include "transfer/upload/model/UploadError.h"

#include "TransferRetry.h"

#include "core/Clock.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kvt {
class FerrowRestClient;
}

class QJsonArray;

namespace ferrow {

class SerialQueue;

// What a file upload job works with besides its file.
struct FileUploadJobOptions
{
    // The service client; FerrowRestClient::shared() when none.
    kvt::FerrowRestClient *client = nullptr;
    // Retry delays and the wait after an abort; Clock::shared() when none.
    std::shared_ptr<Clock> clock;
    // A part PUT fails after this long without progress.
    std::chrono::milliseconds transferTimeout{60000};
    // Tests and benchmarks only: parts of this size instead of the part-size rule's.
    std::optional<quint64> partSize;
    // Tests only: the retry delay's random spread.
    RetryCounter::Jitter jitter;
    // Where open multipart uploads are recorded (OpenUploadRecord); its default folder when empty.
    QString openUploadsFolder;
};

// The states of a file job that every upload machine has.
struct FileUploadLifecycle
{
    using Kind = FileUploadState;
    using Initial = FileUploadInitialState;
    using Suspending = FileUploadSuspendingState;
    using Suspended = FileUploadSuspendedState;
    using Resuming = FileUploadResumingState;
    using Terminating = FileUploadTerminatingState;
    using Terminated = FileUploadTerminatedState;
};

// Uploads one local file into one remote folder as a multipart storage upload, as a state
// machine: Initial → Prechecking (the service's knock) → Partitioning (300 MiB parts) →
// Starting (opens the multipart upload) → Running (one part at a time) → Stopping (completes it
// with the ETags in part order) → Terminating → Terminated. A pause goes through Suspending to
// Suspended and a resumption through Resuming back to the state the pause interrupted, keeping
// the parts, the storage key, the ETags and whether the upload was completed.
//
//   std::optional<UploadError> refusal;
//   auto job = FileUploadJob::create(File::create(path), QStringLiteral("01"), &refusal);
//   if (job) UploadJobQueue::shared().append(job);   // or TransferListWindowController::showWindow(job)
//
// Everything a job does runs on the upload queue ("FileUploadJob.serialQueue", one worker for
// all jobs), in the order it was asked for: cancel() and resume() return at once and act there
// after everything asked before them. The machine never blocks that queue; it waits for
// answers, not for time. Failed service steps are retried after min(180 s, 1.1^n s + 0-1 s) on
// the job's Clock; n is shared by opening, sending and completing and is reset only by
// resume(); the 101st failure suspends the job with a MaximumRetriesError. Only transient
// failures are retried: a 404 (the service forgot the key) aborts the upload and opens a new
// one, once: when the new one is forgotten too the job ends with an error. Any other 4xx ends
// the job with the service's or the storage's answer. Every open upload is recorded
// (OpenUploadRecord) until it is completed or its abort answered; each job's start aborts the
// uploads that runs which ended without tidying up left open. The file is checked
// against its recorded size and date when the job continues, before each part and before the
// upload is completed; a change ends the job with fileModified (and aborts the upload).

class FileUploadJob final : public UploadJobMachine<FileUploadJob, FileUploadLifecycle>
{
    Q_OBJECT

public:
    static constexpr quint64 DefaultPartSize = 314572800;       // 300 MiB
    static constexpr quint64 MaximumFileSize = 5497558138880;   // 5 TiB
    static constexpr quint64 MaxUploadParts = 10000;
    static constexpr qint64 RetryLimit = 100;

    using Options = FileUploadJobOptions;

    // A job in the Initial state for `file`, to go into the remote folder `parentID` ("01", the
    // user's own folder, is sent to the service as "0"). None for a file larger than 5 TiB
    // (`refusal` then holds fileSizeExceeded).
    static std::shared_ptr<FileUploadJob> create(std::shared_ptr<File> file, QString parentID,
                                                 std::optional<UploadError> *refusal = nullptr,
                                                 Options options = {});
    ~FileUploadJob() override;

    // The queue all file jobs run on.
    static SerialQueue &queue();

    // TransferJob / UploadJob
    QString name() const override;
    bool isExecuting() const override;
    bool isUploading() const override;

    // What the machine keeps; readable from any thread.
    const File &file() const { return *m_file; }
    std::shared_ptr<File> sharedFile() const { return m_file; }
    const QString &parentID() const { return m_parentID; }
    quint64 defaultPartSize() const { return m_defaultPartSize; }
    std::vector<UploadPart> parts() const;
    // Part number → ETag, in part order.
    std::map<quint64, QString> etags() const;
    QString s3Key() const;
    bool isValidated() const;
    qint64 retryCount() const { return m_retry.count(); }

    // The part-size rule: 300 MiB, or size / 10,000 + 1 for a file that would need 10,000 parts
    // or more.
    static quint64 partSizeFor(quint64 fileSize);
    // The parts of a file of `size` bytes with parts of `partSize`: whole parts numbered from 1,
    // then the remainder; an empty file gets one empty part. None beyond 10,000 parts.
    static std::optional<std::vector<UploadPart>> partition(const File &file, quint64 partSize);
    // "01" (the user's own folder) is "0" to the service; every other identifier stays.
    static QString serviceFolderID(const QString &parentID);

private:
    FileUploadJob(std::shared_ptr<File> file, QString parentID, Options options);

    // The machine (FileUploadJob.cpp).
    void performCurrentState(const TransferState *previous) override;
    // A file changed while paused ends the job instead.
    void resumeInto(const TransferState *interrupted) override;
    void suspend(const TransferState *previous);
    void terminate();
    // Stops the running work of a pause or an end; true when a service request is outstanding,
    // whose answer then finishes the pause or the end.
    bool stopWork(const TransferState *interrupted);
    void finishStopping();
    void finishTerminating();
    void enterTerminated();

    // The steps (FileUploadJob+Actions.cpp).
    void precheck();
    void partition();
    void start();
    void run();
    void uploadNextPart();
    void partFinished(const UploadPart &part, const PartUploadOperation::Outcome &outcome);
    void runFinished();
    void stop();
    void discardParts();
    bool fileChanged();
    // A failed completion: one that may have gone through unanswered looks for the file (its
    // name and size in the folder, then its SHA-1) before it counts as failed.
    void completionFailed(const Error &error);
    void checkStoredCopy(const QJsonArray &entries, const Error &failure);
    void storedCopyChecked(bool same, const Error &failure);
    // What a failed request calls for: asking again (transport failures, 5xx, 408, 429), a new
    // multipart upload (404: the service no longer knows the key, as after its restart), or
    // the end of the job (any other 4xx, and failures of the file itself).
    using FailureKind = kvt::TransferRetry::Failure;
    static FailureKind failureKind(const Error &error);
    // Aborts the upload, drops the storage key and the ETags and opens a new upload, after the
    // retry delay; a second forgotten upload ends the job instead.
    void startOver(const Error &cause);
    // Aborts the multipart upload `s3Key` of the folder `parentID` (as the service names it); its
    // record goes once the service answered. `then` runs with the answer, whatever it is.
    void sendAbort(const QString &parentID, const QString &s3Key, const std::shared_ptr<OpenUploadRecord> &record,
                   std::function<void(FileUploadJob &)> then = {});
    // The uploads that runs which ended without tidying up left open: aborted.
    void abortAbandonedUploads();
    QString openUploadsFolder() const;
    // The upload was completed: its record goes.
    void forgetRecord();
    // Writes the record of the open upload `key` off the queue; what needs the record in place
    // (the first part's bytes, an abort, the record's end) waits for it through whenRecorded().
    void recordOpenUpload(const QString &key);
    // From now on, what needs the record of `key` waits until recordOpenUpload() has written it.
    void awaitRecord(const QString &key);
    void recordWritten(const QString &key, std::shared_ptr<OpenUploadRecord> record);
    void whenRecorded(const QString &key, std::function<void(FileUploadJob &)> then);
    // The record of `key` (none when it could not be written), no longer the job's.
    std::shared_ptr<OpenUploadRecord> takeRecord(const QString &key);
    void reopen();
    // A failed opening or completion: retried, started over or the end, by failureKind().
    void requestFailed(const Error &error, void (FileUploadJob::*step)());
    void retryOrSuspend(const std::optional<Error> &cause, void (FileUploadJob::*step)());
    void cancelRetry();
    // Service requests of the steps (announce, open, complete): one at a time. endRequest()
    // answers true when a pause or an end was waiting for the answer and has now taken over.
    void beginRequest();
    bool endRequest();
    void abortAnswered();

    kvt::FerrowRestClient &client() const;

    const std::shared_ptr<File> m_file;
    const QString m_parentID;
    const Options m_options;
    const std::shared_ptr<Clock> m_clock;
    quint64 m_defaultPartSize = DefaultPartSize;

    // Read from other threads, written on the queue (under m_mutex).
    std::vector<UploadPart> m_parts;
    std::map<quint64, QString> m_etags;
    QString m_s3Key;
    bool m_validated = false;

    // The record of the open upload m_s3Key names (the queue's own).
    std::shared_ptr<OpenUploadRecord> m_record;
    // Records being written, by storage key, with what waits for each, in order; and records
    // of uploads dropped (started over) while theirs was written, until their abort takes them.
    // The queue's own.
    std::map<QString, std::vector<std::function<void(FileUploadJob &)>>> m_afterRecord;
    std::map<QString, std::shared_ptr<OpenUploadRecord>> m_droppedRecords;
    // A forgotten upload was replaced by a new one already.
    bool m_startedOver = false;

    // The queue's own.
    bool m_requestInFlight = false;   // an announcement, opening or completion awaits its answer
    bool m_stopWaitsForRequest = false; // a pause or an end waits for that answer
    std::unique_ptr<Timer> m_retryTimer;
    quint64 m_retryGeneration = 0;
    std::unique_ptr<Timer> m_abortTimer;
    bool m_abortPending = false;
    std::shared_ptr<FileUploadJob> m_keepAlive; // while terminating
    PartUploadOperation *m_operation = nullptr;
    std::vector<UploadPart> m_pendingParts; // of the current run, in order
    quint64 m_runCompletedBytes = 0;        // bytes of the parts done in the current run
    std::optional<Error> m_lastPartError;
};

} // namespace ferrow
