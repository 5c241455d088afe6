#pragma once

#include "downloader/model/job/DownloadJob.h"
#include "downloader/model/job/DownloadServices.h"

#include "core/ByteCountFormatter.h"
#include "core/ResumableDownload.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace ferrow {

class SerialQueue;

// Downloads one file of the service into a local folder.
//
// A start asks the service for the download URL, then for the file's SHA-1 while the transfer
// runs. The GET carries no credentials (the URL is the permission) and the URL is never logged.
// The bytes go to a file in the folder of unfinished downloads and are digested as they
// arrive; a paused or failed transfer keeps them and continues with a range request. Failed
// transfers (no connection, a lost one, a 5xx, nothing received for the stall time-out) are
// tried again after min(300 s, 2^n s + 0-1 s), at most 99 times in a row; the count starts again
// when a transfer continues or finishes. Any other answer outside 200-299 ends the job.
//
// A finished transfer is checked against the service's hash (letter case aside) and moved into
// the destination folder without replacing anything: a taken name gets the time stamp before
// its last extension ("archive.tar 20240305070809.gz"), and when that name is taken too the job
// fails. A mismatch, or a name that is no plain file name, ends the job with an error and
// without a file.
//
// States: initial → running (from the start on: URL, transfer, retries) → verifying (waiting
// for the hash) → completed. pause() acts while running only and ends suspended, keeping the
// bytes; a file of a folder download also pauses while verifying, since its folder waits for
// it, and its next start only asks for the hash again. cancel() ends completed without error,
// marked cancelled, and drops them. The work runs on the serial queue
// "FileDownloadJob.sessionQueue"; resume(), pause() and cancel() return at once from any thread.
class FileDownloadJob : public DownloadJob, public std::enable_shared_from_this<FileDownloadJob>
{
    Q_OBJECT

public:
    static constexpr int MaximumRetries = 99;
    static const QString SessionQueueLabel; // "FileDownloadJob.sessionQueue"

    static std::shared_ptr<FileDownloadJob> create(const QString &ID, const QString &name, const QUrl &destFolderURL,
                                                   const DownloadServices &services = DownloadServices::shared());
    ~FileDownloadJob() override;

    QUrl destFolderURL() const { return m_destFolderURL; }
    // The bytes of the latest progress report (none for bytes kept from before).
    qint64 bytesWritten() const { return m_bytesWritten.load(); }
    // Set by a folder download before it starts the job: no usage event of its own then.
    bool isPartOfFolderDownload() const { return m_isPartOfFolderDownload.load(); }
    void setIsPartOfFolderDownload(bool part) { m_isPartOfFolderDownload = part; }
    // Failed transfers in a row since the last start, continued transfer or finish.
    int autoRetryCount() const { return m_autoRetryCount.load(); }
    // Confines where the file lands: its folder is reached from `root` through `components`
    // one name at a time and never through a link (a folder download places files by names
    // that come from the service). The destination folder must be that folder. Set before
    // the first resume().
    void confineDestination(const QString &root, const QStringList &components);

    using DownloadJob::cancel;
    void resume() override;

    // `name` with the stamp before its last extension: "report 20240305070809.pdf", "README
    // 20240305070809", ".profile 20240305070809" (a leading dot starts no extension).
    static QString stampedName(const QString &name, const QString &stamp);
    // The wait before retry n: min(300 s, 2^n s + randomMilliseconds).
    static std::chrono::milliseconds retryDelay(int n, int randomMilliseconds);

    // The queue every file job works on.
    static SerialQueue &sessionQueue();

Q_SIGNALS:
    void bytesWrittenChanged(qint64 bytesWritten);

protected:
    void cancel(bool needsResume) override;

private:
    enum class Phase { idle, fetchingURL, transferring, waitingToRetry, waitingForHash };
    struct Session;

    FileDownloadJob(const QString &ID, const QString &name, const QUrl &destFolderURL, const DownloadServices &services);

    // Runs `work` on the session queue, unless the job is gone by then.
    void post(std::function<void(FileDownloadJob &)> work);
    // A handler for an answer of the service to this start: it reaches `step` with the start's
    // generation, unless the job is gone.
    template <typename Value>
    std::function<void(const Value &)> answer(void (FileDownloadJob::*step)(quint64, const Value &))
    {
        return [weak = weak_from_this(), generation = m_generation, step](const Value &value) {
            if (auto job = weak.lock())
                ((*job).*step)(generation, value);
        };
    }
    void start();
    void suspendOrCancel(bool needsResume);
    void downloadURLArrived(quint64 generation, const QUrl &url);
    void downloadURLFailed(quint64 generation, const Error &error);
    void hashArrived(quint64 generation, const QString &hash);
    void hashFailed(quint64 generation, const Error &error);
    void beginTransfer();
    void resumedAtOffset(qint64 offset);
    void wroteData(qint64 bytesWritten, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite);
    void transferEnded(const std::optional<ResumableDownload::Failure> &failure);
    void transferFailed(const ResumableDownload::Failure &failure);
    void scheduleRetry(const Error &error);
    void retry(quint64 generation);
    void verify();
    void store();
    void end(const std::optional<Error> &error, bool dropBytes);
    void endSession();
    ResumableDownload &download();
    Error failureError(const ResumableDownload::Failure &failure) const;

    const QUrl m_destFolderURL;
    const DownloadServices m_services;
    const std::shared_ptr<Clock> m_clock;
    const ByteCountFormatter m_formatter;
    std::atomic<qint64> m_bytesWritten{0};
    std::atomic<bool> m_isPartOfFolderDownload{false};
    std::atomic<int> m_autoRetryCount{-1};

    // Session queue only.
    std::unique_ptr<Session> m_session;
    Phase m_phase = Phase::idle;
    // Each start, pause and cancel makes the answers of earlier requests stale.
    quint64 m_generation = 0;
    bool m_needsResume = true;
    std::optional<QString> m_digest;
    std::optional<Error> m_requestHashError;
    QUrl m_url;
    bool m_resumedAtOffset = false;
    // When the transfer started, on the clock's monotonic time.
    std::optional<std::chrono::steady_clock::time_point> m_benchmark;
    QString m_localDigest;
    // Every byte arrived and was digested (m_localDigest): a start after a pause while verifying
    // only waits for the hash.
    bool m_bytesComplete = false;
    // Set before the first start, read on the session queue.
    QString m_confinementRoot;
    QStringList m_confinementComponents;
};

} // namespace ferrow
