#pragma once

#include "transfer/retry/RetryCounter.h"
#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/upload/job/UploadJobMachine.h"
#include "transfer/upload/model/File.h"
#include "transfer/upload/model/FolderIDsCache.h"
#include "transfer/upload/model/UploadError.h"

#include <QDir>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kvt {
class FerrowRestClient;
class KVTRestClient;
}

namespace ferrow {

class SerialQueue;

// What a folder upload job works with besides its folder.
struct FolderUploadJobOptions
{
    // The service clients; the process's shared ones when none.
    kvt::FerrowRestClient *client = nullptr;
    kvt::KVTRestClient *restClient = nullptr;
    // Handed to every file job (clock, time-outs, part size).
    FileUploadJobOptions fileOptions;
};

// The states of a folder job that every upload machine has.
struct FolderUploadLifecycle
{
    using Kind = FolderUploadState;
    using Initial = FolderUploadInitialState;
    using Suspending = FolderUploadSuspendingState;
    using Suspended = FolderUploadSuspendedState;
    using Resuming = FolderUploadResumingState;
    using Terminating = FolderUploadTerminatingState;
    using Terminated = FolderUploadTerminatedState;
};

// Uploads a local folder tree into a remote folder that already exists (the chooser made it),
// as a state machine: Initial → Scanning (the tree below the folder) → Prechecking (one knock
// for the whole size) → Creating (the remote folders, parents first, one request at a time) →
// Running (one file job per file, one after another) → Terminating → Terminated. A pause goes
// through Suspending to Suspended and a resumption through Resuming back into the interrupted
// state, whose work starts again from its beginning, passing over what is done: folders that
// have an identifier, files that were uploaded.
//
//   auto job = FolderUploadJob::create(topFolderID, QStringLiteral("/home/me/Photos"), QStringLiteral("Photos"));
//   TransferListWindowController::shared().showWindow(job);
//
// Every folder job runs on the one queue "FolderUploadJob.serialQueue", in call order; nothing
// there waits: a step that needs an answer (of the service, of a file job) returns and goes on
// when the answer comes. Symbolic links are neither followed nor uploaded; they, files larger
// than the service takes and files whose folder has no remote identifier are left out, the rest
// is uploaded, and the job then ends with an error that names what was left out.

class FolderUploadJob final : public UploadJobMachine<FolderUploadJob, FolderUploadLifecycle>
{
    Q_OBJECT

public:
    static constexpr quint64 DefaultPartSize = FileUploadJob::DefaultPartSize;
    static constexpr qint64 RetryLimit = 100;
    // The scan reads this many entries at a time, so that a pause or an end is not held up by
    // a large tree.
    static constexpr int ScanBatch = 256;
    // An error naming left-out entries lists at most this many names.
    static constexpr int LeftOutNamesShown = 3;

    using Options = FolderUploadJobOptions;

    // A job in the Initial state that uploads what lies in `localFolder` into the remote folder
    // `baseFolderID`, shown as `name` (the remote top folder's name, sent with the knock).
    static std::shared_ptr<FolderUploadJob> create(QString baseFolderID, QString localFolder, QString name,
                                                   Options options = {});
    ~FolderUploadJob() override;

    static SerialQueue &queue();

    // TransferJob / UploadJob
    QString name() const override { return m_name; }
    bool isExecuting() const override;
    bool isUploading() const override;

    const QString &baseFolderID() const { return m_baseFolderID; }
    const QString &baseFolderLocalPath() const { return m_baseFolderLocalPath; }
    // Local folder path (resolved) → remote identifier; "" for a folder not created yet.
    const std::shared_ptr<FolderIDsCache> &folderIDs() const { return m_folderIDs; }
    // The scanned files, in the order they were found. Read on the job's queue or once the job
    // is finished.
    std::vector<std::shared_ptr<File>> filesInUpdateFolder() const;
    // The file jobs of the run, in path order (made by its first run).
    std::vector<std::shared_ptr<FileUploadJob>> fileUploadJobs() const;
    std::shared_ptr<FileUploadJob> currentFileUploadJob() const;
    // Paths below the folder that the job does not upload, in the order they were met.
    QStringList leftOut() const;

    // The error that names left-out entries: the count, then the first few names.
    static UploadError leftOutError(const QStringList &names);

private:
    FolderUploadJob(QString baseFolderID, QString localFolder, QString name, Options options);

    // The machine (FolderUploadJob.cpp).
    void performCurrentState(const TransferState *previous) override;
    // The interrupted state's work starts again from its beginning, its progress from zero.
    void resumeInto(const TransferState *interrupted) override;
    void suspend(const TransferState *previous);
    void terminate();
    // What a pause or an end is waiting for before the job settles; false when nothing.
    bool waitsBeforeSettling() const;
    // Called whenever something a pause or an end waits for has ended.
    void settleIfWaiting();
    void enterTerminated();
    void fail(const Error &error);

    // The steps (FolderUploadJob+Steps.cpp).
    void scan();
    void scanBatch(quint64 generation);
    void precheck();
    void create();
    void createNextFolder();
    void folderCreated(const QString &path, const QString &folderID);
    void folderCreationFailed(const QString &path, const QString &parentID, const QString &name, const Error &error);
    // Reads the parent's children page by page from `offset` for the folder `name`.
    void findExistingFolder(const QString &path, const QString &parentID, const QString &name, const Error &clash,
                            qint64 offset);
    void existingFolderFound(const QString &path, const std::optional<QString> &folderID, const Error &clash);
    void run();
    void createFileUploadJobs();
    void runNextFile();
    // The next file job to run (m_runIndex then at it); none at the end of the run or, with
    // `stopped` set, when a pause or an end has taken over.
    std::shared_ptr<FileUploadJob> nextFileJob(bool *stopped);
    void startFileJob(const std::shared_ptr<FileUploadJob> &job);
    void fileJobStateChanged(FileUploadJob *job, const TransferState *to);
    void fileJobFinished(const std::shared_ptr<FileUploadJob> &job);
    void fileJobProgressed();
    void finishRun();
    void beginRequest();
    // true when a pause or an end took over at the answer.
    bool endRequest();

    kvt::FerrowRestClient &client() const;
    kvt::KVTRestClient &restClient() const;

    const QString m_baseFolderID;
    const QString m_baseFolderLocalPath;
    const QString m_name;
    const Options m_options;
    const std::shared_ptr<FolderIDsCache> m_folderIDs = std::make_shared<FolderIDsCache>();

    // Read from other threads, written on the queue (under m_mutex).
    std::vector<std::shared_ptr<File>> m_files;
    std::vector<std::shared_ptr<FileUploadJob>> m_fileJobs;
    std::shared_ptr<FileUploadJob> m_currentFileJob;
    QStringList m_leftOut;

    // The queue's own.
    bool m_requestInFlight = false;
    bool m_settling = false; // a pause or an end waits for a request or the current file job
    quint64 m_scanGeneration = 0;
    QString m_resolvedBase; // the local folder, links resolved
    std::deque<QString> m_scanFolders; // folders still to be listed
    QStringList m_createPaths;
    qsizetype m_createIndex = 0;
    std::size_t m_runIndex = 0;
    quint64 m_uploadedBytes = 0; // of files uploaded by any run
    bool m_fileJobsMade = false;
    std::vector<QMetaObject::Connection> m_fileJobConnections;
    // The current file job's progress is on its way to this queue (set on the file jobs' queue).
    std::atomic<bool> m_fileProgressPosted{false};
    std::shared_ptr<FolderUploadJob> m_keepAlive; // while a pause or an end settles
};

} // namespace ferrow
