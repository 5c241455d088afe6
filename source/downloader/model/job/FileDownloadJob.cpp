#include "downloader/model/job/FileDownloadJob.h"

#include "downloader/model/job/DownloadError.h"
#include "support/localization/L10n.h"
#include "support/utility/FileManager.h"

#include "FerrowRestClient.h"
#include "KVTHTTPError.h"

#include "core/ConfinedDirectory.h"
#include "core/FileMover.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SerialQueue.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <utility>

FERROW_LOG_TAG("FileDownloadJob");

namespace ferrow {

const QString FileDownloadJob::SessionQueueLabel = QStringLiteral("FileDownloadJob.sessionQueue");

namespace {

constexpr std::chrono::milliseconds MaximumRetryDelay{300000};

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// What a start makes and the queue owns: the network session (one per start, shared by its
// retries), the file being received and the pending retry. Made, used and deleted on the
// session queue only.
struct FileDownloadJob::Session
{
    std::unique_ptr<QNetworkAccessManager> manager;
    std::shared_ptr<ResumableDownload> download;
    std::unique_ptr<Timer> retryTimer;

    ~Session()
    {
        retryTimer.reset();
        // Nothing resumes a job that is gone.
        if (download)
            download->discard();
        download.reset();
        manager.reset();
    }
};

SerialQueue &FileDownloadJob::sessionQueue()
{
    // Kept to the end of the process: jobs, their timers and the service's answers may post to
    // it at any time, also while the program ends.
    static SerialQueue *queue = new SerialQueue(SessionQueueLabel);
    return *queue;
}

std::shared_ptr<FileDownloadJob> FileDownloadJob::create(const QString &ID, const QString &name,
                                                         const QUrl &destFolderURL, const DownloadServices &services)
{
    return std::shared_ptr<FileDownloadJob>(new FileDownloadJob(ID, name, destFolderURL, services));
}

FileDownloadJob::FileDownloadJob(const QString &ID, const QString &name, const QUrl &destFolderURL,
                                 const DownloadServices &services)
    : DownloadJob(ID, name)
    , m_destFolderURL(destFolderURL)
    , m_services(services)
    , m_clock(services.clockOrShared())
    , m_formatter([] {
        ByteCountFormatter formatter;
        formatter.setZeroPadsFractionDigits(true);
        formatter.setIncludesActualByteCount(true);
        return formatter;
    }())
{
    setTotalCount(1);
}

FileDownloadJob::~FileDownloadJob()
{
    // The session's objects belong to the queue's thread; their last task there may still be
    // on the stack when the last owner lets go, so they go in a task of their own.
    if (Session *session = m_session.release())
        sessionQueue().async([session] { delete session; });
}

void FileDownloadJob::post(std::function<void(FileDownloadJob &)> work)
{
    std::weak_ptr<FileDownloadJob> weak = weak_from_this();
    sessionQueue().async([weak, work = std::move(work)] {
        if (auto job = weak.lock())
            work(*job);
    });
}

void FileDownloadJob::resume()
{
    TLOG_DEBUG(QStringLiteral("resume()"));
    post([](FileDownloadJob &job) { job.start(); });
}

void FileDownloadJob::cancel(bool needsResume)
{
    TLOG_DEBUG(QStringLiteral("needsResume: %1").arg(flag(needsResume)));
    post([needsResume](FileDownloadJob &job) { job.suspendOrCancel(needsResume); });
}

QString FileDownloadJob::stampedName(const QString &name, const QString &stamp)
{
    // Only the last extension counts, and a dot that begins the name starts none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QStringLiteral("%1 %2").arg(name, stamp);
    return QStringLiteral("%1 %2.%3").arg(name.left(dot), stamp, name.mid(dot + 1));
}

std::chrono::milliseconds FileDownloadJob::retryDelay(int n, int randomMilliseconds)
{
    // 2^9 s is past the cap already; larger powers would overflow.
    if (n >= 9)
        return MaximumRetryDelay;
    const qint64 delay = (qint64(1) << std::max(n, 0)) * 1000 + randomMilliseconds;
    return std::min(std::chrono::milliseconds(delay), MaximumRetryDelay);
}

void FileDownloadJob::start()
{
    ++m_autoRetryCount;
    if (!m_needsResume) {
        // Cancelled for good: nothing more to do, and the service is not asked.
        setError(std::nullopt);
        if (m_session && m_session->download)
            m_session->download->discard();
        setState(DownloadJobState::completed);
        return;
    }
    if (m_phase != Phase::idle) {
        TLOG_DEBUG(QStringLiteral("already %1").arg(stateDescription(state())));
        return;
    }
    // The name comes from the service and becomes a file name in the destination: it must
    // name one file there, nothing else.
    if (!Paths::isPlainFileName(name())) {
        TLOG_ERROR(QStringLiteral("the service's file name cannot be stored"));
        end(makeError(DownloadError::invalidName), true);
        return;
    }
    ++m_generation;
    // Each start asks for the hash again; an answer from an earlier start counts no more.
    m_digest.reset();
    m_requestHashError.reset();
    if (m_bytesComplete && m_session && m_session->download) {
        m_phase = Phase::waitingForHash;
        setError(std::nullopt);
        setState(DownloadJobState::verifying);
        m_services.client().hash(ID(), answer(&FileDownloadJob::hashArrived), answer(&FileDownloadJob::hashFailed),
                                 sessionQueue().context());
        return;
    }
    m_phase = Phase::fetchingURL;
    setError(std::nullopt);
    setState(DownloadJobState::running);

    m_services.client().downloadURL(ID(), answer(&FileDownloadJob::downloadURLArrived),
                                    answer(&FileDownloadJob::downloadURLFailed), sessionQueue().context());
}

void FileDownloadJob::downloadURLFailed(quint64 generation, const Error &error)
{
    if (generation != m_generation || m_phase != Phase::fetchingURL)
        return;
    // Without a URL there is nothing to try again: the job ends, and whoever waits on it goes on.
    TLOG_ERROR(QStringLiteral("no download URL: %1").arg(error.localizedDescription()));
    end(error, false);
}

void FileDownloadJob::downloadURLArrived(quint64 generation, const QUrl &url)
{
    if (generation != m_generation || m_phase != Phase::fetchingURL)
        return;
    m_url = url;
    m_services.client().hash(ID(), answer(&FileDownloadJob::hashArrived), answer(&FileDownloadJob::hashFailed),
                             sessionQueue().context());

    if (!m_session)
        m_session = std::make_unique<Session>();
    // Every start has a session of its own; its retries share it.
    m_session->manager = std::make_unique<QNetworkAccessManager>();
    m_benchmark = m_clock->monotonicNow();
    beginTransfer();
    TLOG_INFO(QStringLiteral("START (%1)").arg(stateDescription(state())));
}

void FileDownloadJob::hashArrived(quint64 generation, const QString &hash)
{
    if (generation != m_generation)
        return;
    TLOG_DEBUG(QStringLiteral("\u2705 %1").arg(hash));
    m_digest = hash;
    if (m_phase == Phase::waitingForHash)
        verify();
}

void FileDownloadJob::hashFailed(quint64 generation, const Error &error)
{
    if (generation != m_generation)
        return;
    TLOG_ERROR(QStringLiteral("no hash: %1").arg(error.localizedDescription()));
    m_requestHashError = error;
    if (m_phase == Phase::waitingForHash)
        verify();
}

ResumableDownload &FileDownloadJob::download()
{
    if (!m_session->download) {
        const QString folder = m_services.partialFolder();
        Paths::ensureDirectory(folder);
        const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".download"));
        m_session->download = ResumableDownload::create(
            path, [](std::function<void()> fn) { sessionQueue().async(std::move(fn)); }, m_clock);
        m_session->download->setStallTimeout(m_services.stallTimeout);
        std::weak_ptr<FileDownloadJob> weak = weak_from_this();
        ResumableDownload::Handlers handlers;
        handlers.didResumeAtOffset = [weak](qint64 offset, qint64) {
            if (auto job = weak.lock())
                job->resumedAtOffset(offset);
        };
        handlers.didDiscardKeptBytes = [] {
            TLOG_INFO(QStringLiteral("the answer is the whole file: starting over"));
        };
        handlers.didWriteData = [weak](qint64 bytesWritten, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite) {
            if (auto job = weak.lock())
                job->wroteData(bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
        };
        handlers.didComplete = [weak](const std::optional<ResumableDownload::Failure> &failure) {
            if (auto job = weak.lock())
                job->transferEnded(failure);
        };
        m_session->download->setHandlers(std::move(handlers));
    }
    return *m_session->download;
}

void FileDownloadJob::beginTransfer()
{
    m_bytesComplete = false;
    m_phase = Phase::transferring;
    m_resumedAtOffset = false;
    download().start(*m_session->manager, m_url);
}

void FileDownloadJob::resumedAtOffset(qint64 offset)
{
    TLOG_INFO(QStringLiteral("at %1").arg(m_formatter.string(offset)));
    // The failures in a row end once the continued transfer brings bytes: a server that takes
    // the range and drops every time still runs out of retries.
    m_resumedAtOffset = true;
    setState(DownloadJobState::running);
}

void FileDownloadJob::wroteData(qint64 bytesWritten, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    if (std::exchange(m_resumedAtOffset, false))
        m_autoRetryCount = 0;
    m_bytesWritten = bytesWritten;
    Q_EMIT bytesWrittenChanged(bytesWritten);
    setTotalBytesWritten(totalBytesWritten);
    setTotalBytesExpectedToWrite(totalBytesExpectedToWrite);
}

void FileDownloadJob::transferEnded(const std::optional<ResumableDownload::Failure> &failure)
{
    if (m_phase != Phase::transferring)
        return;
    if (failure) {
        transferFailed(*failure);
        return;
    }
    m_autoRetryCount = 0;
    m_session->retryTimer.reset();
    m_phase = Phase::waitingForHash;
    setState(DownloadJobState::verifying);
    TLOG_DEBUG(QStringLiteral("\u23F1 begin hashing"));
    // Digested while it arrived: nothing to read again.
    m_localDigest = QString::fromLatin1(download().sha1().toHex());
    m_bytesComplete = true;
    TLOG_DEBUG(QStringLiteral("\u23F1 finish hashing"));
    TLOG_DEBUG(QStringLiteral("\u23F8 waiting to get hash"));
    verify();
}

Error FileDownloadJob::failureError(const ResumableDownload::Failure &failure) const
{
    using Kind = ResumableDownload::Failure::Kind;
    switch (failure.kind) {
    case Kind::Stalled:
        return makeError(DownloadError::timedOut);
    case Kind::Status:
        // The URL is left out: it is the permission to the file.
        return kvt::KVTHTTPError::statusError(failure.httpStatus, {}, QUrl());
    case Kind::Write:
        // The bytes go to the partial files' folder first: a full disk there is what stopped them.
        if (failure.errnoValue == ENOSPC || failure.errnoValue == EDQUOT)
            return Error(FileMover::ErrorDomain, FileMover::WriteOutOfSpace,
                         {{Error::LocalizedDescriptionKey, L10n::downloadErrorDiskFull(name(), QDir::toNativeSeparators(m_services.partialFolder()))},
                          {Error::LocalizedFailureReasonKey, failure.detail},
                          {QStringLiteral("NSPOSIXErrorCode"), failure.errnoValue}});
        return Error(FileMover::ErrorDomain, FileMover::WriteUnknown,
                     {{Error::LocalizedDescriptionKey, L10n::downloadErrorCannotSave(name())},
                      {Error::LocalizedFailureReasonKey, failure.detail},
                      {QStringLiteral("NSPOSIXErrorCode"), failure.errnoValue}});
    case Kind::Transport:
        break;
    }
    return kvt::KVTHTTPError::transportError(failure.networkError, failure.detail, QUrl(), false);
}

void FileDownloadJob::transferFailed(const ResumableDownload::Failure &failure)
{
    using Kind = ResumableDownload::Failure::Kind;
    const Error error = failureError(failure);
    TLOG_ERROR(QStringLiteral("%1 (%2)").arg(error.localizedDescription(), failure.detail));
    const bool transient = failure.kind == Kind::Transport || failure.kind == Kind::Stalled
        || (failure.kind == Kind::Status && failure.httpStatus >= 500 && failure.httpStatus <= 599);
    if (!transient) {
        // The service refused the file, or its bytes could not be kept: trying again changes
        // nothing. Bytes that could not be written are no base to continue from.
        end(error, failure.kind == Kind::Write);
        return;
    }
    scheduleRetry(error);
}

void FileDownloadJob::scheduleRetry(const Error &error)
{
    setError(error);
    const int n = ++m_autoRetryCount;
    if (n > MaximumRetries) {
        TLOG_ERROR(QStringLiteral("%1").arg(localizedDescription(DownloadError::attemptedMaximumRetries)));
        end(makeError(DownloadError::attemptedMaximumRetries), false);
        return;
    }
    const auto delay = retryDelay(n, int(QRandomGenerator::global()->bounded(1001)));
    TLOG_DEBUG(QStringLiteral("retry %1 in %2 ms").arg(n).arg(delay.count()));
    m_phase = Phase::waitingToRetry;
    std::weak_ptr<FileDownloadJob> weak = weak_from_this();
    const quint64 generation = m_generation;
    m_session->retryTimer = m_clock->singleShot(delay, [weak, generation] {
        // Timers may fire on another thread (a test's clock): the work belongs to the queue.
        sessionQueue().async([weak, generation] {
            if (auto job = weak.lock())
                job->retry(generation);
        });
    });
}

void FileDownloadJob::retry(quint64 generation)
{
    if (generation != m_generation || m_phase != Phase::waitingToRetry)
        return;
    TLOG_INFO(QStringLiteral("%1 retry").arg(m_autoRetryCount.load()));
    // The same URL and hash: a retry asks the service for nothing.
    beginTransfer();
}

void FileDownloadJob::verify()
{
    if (m_requestHashError) {
        // The bytes may well be right: they stay, and a new start goes on from them.
        end(m_requestHashError, false);
        return;
    }
    if (!m_digest)
        return; // goes on when the hash arrives
    TLOG_DEBUG(QStringLiteral("\U0001F50D verifying the hash"));
    if (m_digest->compare(m_localDigest, Qt::CaseInsensitive) != 0) {
        TLOG_ERROR(QStringLiteral("%1").arg(localizedDescription(DownloadError::mismatchHash)));
        end(makeError(DownloadError::mismatchHash), true);
        return;
    }
    store();
}

void FileDownloadJob::confineDestination(const QString &root, const QStringList &components)
{
    m_confinementRoot = root;
    m_confinementComponents = components;
}

void FileDownloadJob::store()
{
    const QString wanted = name();
    const QString folder = m_destFolderURL.toLocalFile();
    const QString source = download().filePath();
    std::optional<ConfinedDirectory> confined;
    if (!m_confinementRoot.isEmpty()) {
        confined = ConfinedDirectory::open(m_confinementRoot, m_confinementComponents);
        if (!confined->isOpen()) {
            TLOG_ERROR(QStringLiteral("cannot open the folder: %1").arg(confined->error()->debugDescription()));
            end(confined->error()->withUserInfo(Error::LocalizedDescriptionKey, L10n::downloadErrorCannotSave(wanted)), true);
            return;
        }
    }
    const auto move = [&](const QString &storedName) {
        return confined ? FileMover::moveWithoutReplacing(source, confined->descriptor(), storedName)
                        : FileMover::moveWithoutReplacing(source, folder, storedName);
    };
    QString stored = wanted;
    std::optional<Error> failure = move(stored);
    if (failure && failure->code() == FileMover::WriteFileExists) {
        stored = stampedName(wanted, timestampText(m_clock->now().toLocalTime()));
        failure = move(stored);
    }
    if (failure) {
        const QString text = failure->code() == FileMover::WriteFileExists ? L10n::downloadErrorFileExists(stored)
                                                                           : L10n::downloadErrorCannotSave(stored);
        TLOG_ERROR(QStringLiteral("cannot store the file: %1").arg(failure->debugDescription()));
        end(failure->withUserInfo(Error::LocalizedDescriptionKey, text), true);
        return;
    }

    setName(stored);
    const QString path = QDir(folder).filePath(stored);
    if (!isPartOfFolderDownload() && m_services.trackEvent) {
        if (const auto size = FileManager::sizeOfFile(path))
            m_services.trackEvent(QStringLiteral("Complete downloading"), {{QStringLiteral("Size"), *size}});
    }
    const qint64 written = totalBytesWritten();
    const qint64 seconds = m_benchmark ? std::chrono::duration_cast<std::chrono::seconds>(m_clock->monotonicNow() - *m_benchmark).count() + 1 : 0;
    TLOG_INFO(QStringLiteral("COMPLETED (%1) %2 %3 s %4/s")
                 .arg(stateDescription(state()), m_formatter.string(written))
                 .arg(seconds)
                 .arg(seconds > 0 ? m_formatter.string(written / seconds) : QStringLiteral("-")));
    end(std::nullopt, true);
}

void FileDownloadJob::end(const std::optional<Error> &error, bool dropBytes)
{
    ++m_generation;
    m_bytesComplete = false;
    if (dropBytes && m_session && m_session->download)
        m_session->download->discard();
    endSession();
    m_phase = Phase::idle;
    setError(error);
    setState(DownloadJobState::completed);
}

void FileDownloadJob::endSession()
{
    if (!m_session)
        return;
    m_session->retryTimer.reset();
    if (m_session->download)
        m_session->download->stop();
    m_session->manager.reset();
}

void FileDownloadJob::suspendOrCancel(bool needsResume)
{
    m_needsResume = needsResume;
    const DownloadJobState current = state();
    if (needsResume) {
        // The hash request may take long (its time-out is a day); a folder download waits for
        // this file to settle, so the file waits no more: the next start asks again.
        if (current == DownloadJobState::verifying && m_phase == Phase::waitingForHash && isPartOfFolderDownload()) {
            ++m_generation;
            m_phase = Phase::idle;
            setError(std::nullopt);
            setState(DownloadJobState::suspended);
            TLOG_INFO(QStringLiteral("SUSPEND while waiting for the hash"));
            return;
        }
        // Only a running job pauses; what it received stays for the next start.
        if (current != DownloadJobState::running) {
            TLOG_DEBUG(QStringLiteral("nothing to suspend while %1").arg(stateDescription(current)));
            return;
        }
        ++m_generation;
        endSession();
        m_phase = Phase::idle;
        setError(std::nullopt);
        setState(DownloadJobState::suspended);
        TLOG_INFO(QStringLiteral("SUSPEND (%1)").arg(stateDescription(state())));
        return;
    }
    if (current == DownloadJobState::completed)
        return;
    ++m_generation;
    m_bytesComplete = false;
    if (m_session && m_session->download)
        m_session->download->discard();
    endSession();
    m_phase = Phase::idle;
    setError(std::nullopt);
    setCancelled(true);
    setState(DownloadJobState::completed);
    TLOG_INFO(QStringLiteral("CANCEL (%1) needsResume: false").arg(stateDescription(state())));
}

} // namespace ferrow
