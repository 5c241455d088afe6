// The forward steps of a folder upload job: scan the tree, knock once, create the remote
// folders, upload the files one after another.

#include "FolderUploadJob.h"

#include "transfer/upload/job/ServiceRequestWatch.h"
#include "transfer/upload/job/UploadJobSupport.h"
#include "support/utility/FileManager.h"

#include "FerrowRestClient.h"
#include "KVTHTTPError.h"
#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <utility>

FERROW_LOG_TAG("FolderUploadJob");

namespace ferrow {

namespace {

Error folderError(const QString &path, int code)
{
    const QString name = Paths::lastComponent(path);
    const QString description =
        code == FileManager::FileReadNoSuchFile
            ? QStringLiteral("The folder \u201C%1\u201D couldn\u2019t be opened because there is no such folder.").arg(name)
            : QStringLiteral("The folder \u201C%1\u201D couldn\u2019t be opened because you don\u2019t have permission to view it.")
                  .arg(name);
    return Error(FileManager::ErrorDomain, code, {{Error::LocalizedDescriptionKey, description}});
}

QString parentPathOf(const QString &path)
{
    return path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
}

QString lastComponentOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The closures of one request of the job: answers come back on the job's queue, at most one
// of them; a request the SDK lets go without an answer arrives as a failure with the
// cancellation error, so that nothing waits for it for ever.
template <typename Value>
struct Closures
{
    std::function<void(const Value &)> success;
    std::function<void(const Error &)> failure;
};

template <typename Value>
Closures<Value> closures(const std::weak_ptr<FolderUploadJob> &weak,
                         std::function<void(FolderUploadJob &, const Value &)> onSuccess,
                         std::function<void(FolderUploadJob &, const Error &)> onFailure)
{
    // Hops onto the job's queue whatever thread the SDK answers on.
    const auto deliver = [weak](std::function<void(FolderUploadJob &)> fn) {
        const auto job = weak.lock();
        if (!job)
            return;
        dispatchTo(job.get(), [weak, fn = std::move(fn)] {
            if (const auto job = weak.lock())
                fn(*job);
        });
    };
    auto watch = ServiceRequestWatch::make([deliver, onFailure] {
        deliver([onFailure](FolderUploadJob &job) { onFailure(job, kvt::KVTHTTPError::cancellationError(QUrl())); });
    });
    return Closures<Value>{
        [deliver, watch, onSuccess](const Value &value) {
            if (watch->answer())
                deliver([onSuccess, value](FolderUploadJob &job) { onSuccess(job, value); });
        },
        [deliver, watch, onFailure](const Error &error) {
            if (watch->answer())
                deliver([onFailure, error](FolderUploadJob &job) { onFailure(job, error); });
        }};
}

using upload_job::Nothing;

bool isItemExists(const Error &error)
{
    return error.userInfo().value(QStringLiteral("code")).toString() == QLatin1String("item_exists_error");
}

// How many children one page of a folder's listing asks for (the service's largest page).
constexpr qint64 ListingPageSize = 1000;

// The identifier of the folder named `name` among a listing's entries, names compared in their
// composed form (the service keeps names so).
std::optional<QString> folderNamed(const QJsonArray &entries, const QString &name)
{
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("type")).toString() != QLatin1String("folder"))
            continue;
        if (entry.value(QStringLiteral("name")).toString().normalized(QString::NormalizationForm_C) != wanted)
            continue;
        const QString id = entry.value(QStringLiteral("id")).toVariant().toString();
        if (!id.isEmpty())
            return id;
    }
    return std::nullopt;
}

} // namespace

// --- Scanning

void FolderUploadJob::scan()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    ++m_scanGeneration;
    m_scanFolders.clear();
    {
        // A scan after a pause starts over, so nothing is listed twice.
        std::lock_guard lock(m_mutex);
        m_files.clear();
        m_leftOut.clear();
    }
    m_folderIDs->reset();
    const QFileInfo top(m_baseFolderLocalPath);
    const QString resolved = top.canonicalFilePath();
    if (resolved.isEmpty() || !top.isDir()) {
        fail(folderError(m_baseFolderLocalPath, FileManager::FileReadNoSuchFile));
        LOG_INFO(QStringLiteral("end"));
        return;
    }
    m_resolvedBase = resolved;
    m_folderIDs->set(resolved, m_baseFolderID);
    m_scanFolders.push_back(resolved);
    post([this, generation = m_scanGeneration] { scanBatch(generation); });
    LOG_INFO(QStringLiteral("end"));
}

void FolderUploadJob::scanBatch(quint64 generation)
{
    if (generation != m_scanGeneration || !isState<FolderUploadScanningState>(m_state.load()))
        return;
    if (cancelledStep())
        return;
    int handled = 0;
    while (!m_scanFolders.empty() && handled < ScanBatch) {
        const QString folder = m_scanFolders.front();
        m_scanFolders.pop_front();
        const QFileInfo info(folder);
        if (!info.isReadable() || !info.isExecutable()) {
            fail(folderError(folder, info.exists() ? FileManager::FileReadNoPermission : FileManager::FileReadNoSuchFile));
            return;
        }
        // Hidden entries are the user's files too; links are listed (System keeps the broken
        // ones) but never followed.
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            ++handled;
            const QString path = entry.filePath();
            if (entry.isSymLink()) {
                // A link may lead out of the tree or back into it: its target is not this
                // upload's to send.
                LOG_INFO(QStringLiteral("symbolic link left out: ") + path);
                std::lock_guard lock(m_mutex);
                m_leftOut << path.mid(m_resolvedBase.size() + 1);
                continue;
            }
            if (entry.isDir()) {
                m_folderIDs->set(path, QString());
                m_scanFolders.push_back(path);
                continue;
            }
            std::optional<Error> error;
            const std::shared_ptr<File> file = File::create(path, &error);
            if (!file) {
                fail(error.value_or(folderError(path, FileManager::FileReadNoSuchFile)));
                return;
            }
            file->setFolderIDsCache(m_folderIDs);
            std::lock_guard lock(m_mutex);
            m_files.push_back(file);
        }
    }
    if (!m_scanFolders.empty()) {
        post([this, generation] { scanBatch(generation); });
        return;
    }
    LOG_INFO(QStringLiteral("scanned %1 files").arg(filesInUpdateFolder().size()));
    changeNextState();
}

// --- Prechecking

void FolderUploadJob::precheck()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    quint64 total = 0;
    for (const auto &file : filesInUpdateFolder())
        total += file->size();
    beginRequest();
    auto answers = closures<Nothing>(
        weak_from_this(),
        [](FolderUploadJob &job, const Nothing &) {
            if (job.endRequest())
                return;
            job.changeNextState();
        },
        [](FolderUploadJob &job, const Error &error) {
            if (job.endRequest())
                return;
            // Never repeated: the service said no, or could not be asked.
            job.fail(UploadError::classify(error).toError());
        });
    client().knock(FileUploadJob::serviceFolderID(m_baseFolderID), m_name, total,
                   [success = answers.success] { success(Nothing{}); }, answers.failure, this);
    LOG_INFO(QStringLiteral("end"));
}

// --- Creating

void FolderUploadJob::create()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    if (const auto error = this->error()) {
        LOG_ERROR(error->localizedDescription());
        changeState(&FolderUploadTerminatingState::shared());
        return;
    }
    // Parents sort before what lies inside them.
    m_createPaths = m_folderIDs->paths();
    m_createIndex = 0;
    createNextFolder();
    LOG_INFO(QStringLiteral("end"));
}

void FolderUploadJob::createNextFolder()
{
    for (; m_createIndex < m_createPaths.size(); ++m_createIndex) {
        if (cancelledStep())
            return;
        const QString path = m_createPaths.at(m_createIndex);
        if (!m_folderIDs->get(path).value_or(QString()).isEmpty()) {
            LOG_DEBUG(QStringLiteral("💬 thread exists folder: ") + path);
            continue;
        }
        const QString parentPath = parentPathOf(path);
        const QString parentID = m_folderIDs->get(parentPath).value_or(QString());
        if (parentID.isEmpty()) {
            // Parents come first and get an identifier or end the job, so this is a fault of
            // the job itself; a folder never goes out with an empty parent.
            fail(UploadError::unexpected(QStringLiteral("no remote folder for ") + parentPath).toError());
            return;
        }
        const QString name = lastComponentOf(path);
        LOG_DEBUG(QStringLiteral("call web api folder: ") + path + QStringLiteral(" parentFolderID: ") + parentID
                  + QStringLiteral(" name: ") + name);
        beginRequest();
        auto answers = closures<QString>(
            weak_from_this(),
            [path](FolderUploadJob &job, const QString &folderID) { job.folderCreated(path, folderID); },
            [path, parentID, name](FolderUploadJob &job, const Error &error) {
                job.folderCreationFailed(path, parentID, name, error);
            });
        client().createFolder(FileUploadJob::serviceFolderID(parentID), name, answers.success, answers.failure, this);
        return;
    }
    changeNextState();
}

void FolderUploadJob::folderCreated(const QString &path, const QString &folderID)
{
    // Kept even when a pause is waiting for this answer: the folder exists now.
    m_folderIDs->set(path, folderID);
    LOG_DEBUG(QStringLiteral("⭕️ create folder & store path: ") + path + QStringLiteral(" folderID: ") + folderID);
    if (endRequest())
        return;
    ++m_createIndex;
    createNextFolder();
}

void FolderUploadJob::folderCreationFailed(const QString &path, const QString &parentID, const QString &name,
                                           const Error &error)
{
    if (!isItemExists(error) || m_cancelled) {
        if (endRequest())
            return;
        LOG_ERROR(error.localizedDescription());
        fail(error);
        return;
    }
    // The folder is there already: its contents go into it, so its identifier is read from
    // the parent's listing.
    LOG_DEBUG(QStringLiteral("💬 folder already exists in remote, attempt folder path: ") + path
              + QStringLiteral(" parentFolderID: ") + parentID + QStringLiteral(" name: ") + name);
    auto answers = closures<QJsonValue>(
        weak_from_this(),
        [path, parentID, name, error](FolderUploadJob &job, const QJsonValue &body) {
            const QJsonObject collection = body.toObject().value(QStringLiteral("item_collection")).toObject();
            const QJsonArray entries = collection.value(QStringLiteral("entries")).toArray();
            if (const auto found = folderNamed(entries, name)) {
                job.existingFolderFound(path, found, error);
                return;
            }
            // The item shows the first of the children only: the rest are read page by page.
            if (collection.value(QStringLiteral("total_count")).toInteger() > entries.size() && !job.m_cancelled) {
                job.findExistingFolder(path, parentID, name, error, 0);
                return;
            }
            job.existingFolderFound(path, std::nullopt, error);
        },
        [path, error](FolderUploadJob &job, const Error &listing) {
            TLOG_ERROR(QStringLiteral("listing of the existing folder failed: ") + listing.debugDescription());
            job.existingFolderFound(path, std::nullopt, error);
        });
    restClient().itemWithID(FileUploadJob::serviceFolderID(parentID), true, {}, {}, answers.success, answers.failure);
}

void FolderUploadJob::findExistingFolder(const QString &path, const QString &parentID, const QString &name,
                                         const Error &clash, qint64 offset)
{
    auto answers = closures<QJsonValue>(
        weak_from_this(),
        [path, parentID, name, clash, offset](FolderUploadJob &job, const QJsonValue &body) {
            const QJsonObject page = body.toObject();
            const QJsonArray entries = page.value(QStringLiteral("entries")).toArray();
            if (const auto found = folderNamed(entries, name)) {
                job.existingFolderFound(path, found, clash);
                return;
            }
            const qint64 next = offset + entries.size();
            if (entries.isEmpty() || next >= page.value(QStringLiteral("total_count")).toInteger() || job.m_cancelled) {
                job.existingFolderFound(path, std::nullopt, clash);
                return;
            }
            job.findExistingFolder(path, parentID, name, clash, next);
        },
        [path, clash](FolderUploadJob &job, const Error &listing) {
            TLOG_ERROR(QStringLiteral("listing of the existing folder failed: ") + listing.debugDescription());
            job.existingFolderFound(path, std::nullopt, clash);
        });
    restClient().folderChildrenWithID(FileUploadJob::serviceFolderID(parentID), offset, ListingPageSize, answers.success,
                                      answers.failure);
}

void FolderUploadJob::existingFolderFound(const QString &path, const std::optional<QString> &folderID,
                                          const Error &clash)
{
    if (folderID)
        m_folderIDs->set(path, *folderID);
    if (endRequest())
        return;
    if (!folderID) {
        LOG_ERROR(clash.localizedDescription());
        fail(clash);
        return;
    }
    ++m_createIndex;
    createNextFolder();
}

// --- Running

void FolderUploadJob::run()
{
    LOG_INFO(QStringLiteral("begin"));
    if (cancelledStep())
        return;
    const auto files = filesInUpdateFolder();
    quint64 total = 0;
    m_uploadedBytes = 0;
    for (const auto &file : files) {
        total += file->size();
        if (file->isUploaded())
            m_uploadedBytes += file->size();
    }
    setProgress(total, m_uploadedBytes, true);
    // This run's counts: what was uploaded before a pause shows in the progress only.
    setTotals(0, total, 0, files.size());
    if (!m_fileJobsMade)
        createFileUploadJobs();
    if (const auto current = currentFileUploadJob()) {
        // Paused inside this file: it continues first (or, finished meanwhile, counts now).
        if (current->isTerminated())
            fileJobFinished(current);
        else
            startFileJob(current);
    } else {
        runNextFile();
    }
    LOG_INFO(QStringLiteral("end"));
}

void FolderUploadJob::createFileUploadJobs()
{
    m_fileJobsMade = true;
    auto files = filesInUpdateFolder();
    std::stable_sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        return FolderIDsCache::pathLess(a->path(), b->path());
    });
    FileUploadJobOptions options = m_options.fileOptions;
    if (!options.client)
        options.client = m_options.client;
    std::vector<std::shared_ptr<FileUploadJob>> jobs;
    QStringList leftOut;
    for (const auto &file : files) {
        if (file->isUploaded())
            continue;
        const QString parentPath = parentPathOf(file->path());
        const auto cache = file->folderIDsCache();
        const QString parentID = cache ? cache->get(parentPath).value_or(QString()) : QString();
        if (parentID.isEmpty()) {
            LOG_ERROR(QStringLiteral("❌️ not found path: ") + file->path());
            leftOut << file->path().mid(m_resolvedBase.size() + 1);
            continue;
        }
        LOG_DEBUG(QStringLiteral("📅 file to be uploaded path: ") + file->path() + QStringLiteral(" in ") + parentPath
                  + QStringLiteral(" (") + parentID + QStringLiteral(")"));
        std::optional<UploadError> refusal;
        auto job = FileUploadJob::create(file, parentID, &refusal, options);
        if (!job) {
            LOG_ERROR(refusal ? refusal->localizedDescription() : QStringLiteral("file job refused"));
            leftOut << file->path().mid(m_resolvedBase.size() + 1);
            continue;
        }
        jobs.push_back(std::move(job));
    }
    std::lock_guard lock(m_mutex);
    m_fileJobs = std::move(jobs);
    m_leftOut << leftOut;
    m_runIndex = 0;
}

std::shared_ptr<FileUploadJob> FolderUploadJob::nextFileJob(bool *stopped)
{
    *stopped = false;
    const auto jobs = fileUploadJobs();
    for (; m_runIndex < jobs.size(); ++m_runIndex) {
        if (cancelledStep()) {
            *stopped = true;
            return nullptr;
        }
        if (const auto error = this->error()) {
            LOG_ERROR(error->localizedDescription());
            break;
        }
        if (!jobs[m_runIndex]->file().isUploaded())
            return jobs[m_runIndex];
    }
    return nullptr;
}

void FolderUploadJob::runNextFile()
{
    bool stopped = false;
    if (const auto job = nextFileJob(&stopped))
        startFileJob(job);
    else if (!stopped)
        finishRun();
}

void FolderUploadJob::startFileJob(const std::shared_ptr<FileUploadJob> &job)
{
    {
        std::lock_guard lock(m_mutex);
        m_currentFileJob = job;
    }
    for (const QMetaObject::Connection &connection : m_fileJobConnections)
        QObject::disconnect(connection);
    m_fileJobConnections.clear();
    FileUploadJob *raw = job.get();
    // The file job signals on its own queue, where these look at each signal first: only what
    // moves this job on (the file job at rest, paused or ended) and its progress, coalesced,
    // come over to ours, in the order it signalled. Every other step of the file job goes on
    // without waking this queue in between its answer and its next request.
    m_fileJobConnections.push_back(connect(
        raw, &FileUploadJob::stateChanged, raw,
        [weak = weak_from_this(), raw](const TransferState *, const TransferState *to) {
            if (!isState<FileUploadSuspendedState>(to) && !isState<FileUploadTerminatedState>(to))
                return;
            if (const auto self = weak.lock())
                self->post([job = self.get(), raw, to] { job->fileJobStateChanged(raw, to); });
        },
        Qt::DirectConnection));
    m_fileJobConnections.push_back(connect(
        raw, &FileUploadJob::progressChanged, raw,
        // Only bytes done move this job's progress: the file job's share is 0 when it starts
        // (the run counts it so), and a file job also reports unchanged progress.
        [weak = weak_from_this(), raw, forwarded = quint64(0)](double) mutable {
            const quint64 completed = raw->progress().completed;
            if (std::exchange(forwarded, completed) == completed)
                return;
            const auto self = weak.lock();
            if (!self || self->m_fileProgressPosted.exchange(true))
                return;
            self->post([job = self.get()] {
                job->m_fileProgressPosted = false;
                job->fileJobProgressed();
            });
        },
        Qt::DirectConnection));
    job->resume();
}

void FolderUploadJob::fileJobStateChanged(FileUploadJob *job, const TransferState *to)
{
    const auto current = currentFileUploadJob();
    if (!current || current.get() != job)
        return;
    if (m_settling) {
        // An end meets a file job that was pausing: end it now that it can be.
        if (isState<FolderUploadTerminatingState>(m_state.load()) && isState<FileUploadSuspendedState>(to))
            current->cancel();
        settleIfWaiting();
        return;
    }
    if (m_cancelled || !isState<FolderUploadRunningState>(m_state.load()))
        return;
    if (isState<FileUploadTerminatedState>(to)) {
        fileJobFinished(current);
    } else if (isState<FileUploadSuspendedState>(to)) {
        // Paused on its own (its retries ran out): the folder job cannot go on without it.
        const auto error = current->error().value_or(
            UploadError::unexpected(QStringLiteral("file upload suspended")).toError());
        LOG_DEBUG(QStringLiteral("❌️ file upload error: ") + error.localizedDescription());
        setError(error);
        finishRun();
    }
}

void FolderUploadJob::fileJobProgressed()
{
    if (const auto current = currentFileUploadJob(); current && !m_cancelled)
        setProgress(m_progressTotal, m_uploadedBytes + current->progress().completed, false);
}

void FolderUploadJob::fileJobFinished(const std::shared_ptr<FileUploadJob> &job)
{
    // Only a file job that reached its end without an error has stored its file.
    if (const auto error = job->error()) {
        LOG_DEBUG(QStringLiteral("❌️ file upload error: ") + error->localizedDescription());
        setError(*error);
        finishRun();
        return;
    }
    job->sharedFile()->setUploaded(true);
    m_uploadedBytes += job->file().size();
    ++m_runIndex;
    // The next file job is set going before this one's share is published: its first request
    // need not wait for the observers.
    bool stopped = false;
    const auto next = nextFileJob(&stopped);
    if (next)
        startFileJob(next);
    setProgress(m_progressTotal, m_uploadedBytes, true);
    setTotals(m_totalBytes + job->file().size(), m_totalBytesExpected, m_totalCounts + 1, m_totalCountsExpected);
    if (!next && !stopped)
        finishRun();
}

void FolderUploadJob::finishRun()
{
    if (!error()) {
        if (const QStringList names = leftOut(); !names.isEmpty()) {
            // What could be uploaded is; the job still must not look like it sent everything.
            setError(leftOutError(names).toError());
        }
    }
    changeNextState();
}

} // namespace ferrow
