/*
 * Turns a remote folder tree into the flat, ordered step list that the Running state executes.
 * run() clears what an earlier walk left, createSteps() settles the top folder's local name, and
 * digDirectory() recurses, asking item() for each subfolder's listing. Failures travel through the
 * job's error and cancels through its state object, so run() needs just these two to choose what
 * follows. The retry count and the time of the last answer belong to the state object and so span
 * the whole walk.
 */
#include "downloader/model/state/FolderDownloadPreparingState.h"

#include "downloader/model/job/DownloadError.h"
#include "downloader/model/job/FileDownloadJob.h"
#include "downloader/model/state/FolderDownloadCancelingState.h"
#include "downloader/model/state/FolderDownloadRunningState.h"
#include "downloader/model/state/FolderDownloadSuspendedState.h"
#include "support/localization/L10n.h"

#include "model/MCSItemCollection.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <algorithm>

FERROW_LOG_TAG("FolderDownloadPreparingState");

namespace ferrow {

namespace {

// Anything at all, a dangling link included.
bool taken(const QString &path)
{
    struct stat info;
    // lstat looks at the link itself; stat would follow it and fail when its target is missing.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

DownloadJobState FolderDownloadPreparingState::state() const
{
    return DownloadJobState::preparing;
}

void FolderDownloadPreparingState::cancel(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
    // Replacing the state is the whole signal: the walk sees that it is no longer current and
    // unwinds. Readiness is not set here, because Canceling must wait until run() has left the
    // walk.
    context.changeStateLocked(std::make_shared<FolderDownloadCancelingState>());
}

void FolderDownloadPreparingState::run(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("run(context:)"));
    context.setError(std::nullopt);
    context.setSteps({});
    createSteps(context);
    std::shared_ptr<DownloadState> next;
    // A cancelled walk leaves no error and so picks Running here, but the change below is refused
    // once this state has been replaced.
    if (context.error())
        next = std::make_shared<FolderDownloadSuspendedState>();
    else
        next = std::make_shared<FolderDownloadRunningState>();
    if (!context.changeState(this, std::move(next))) {
        // A pause or cancel stopped the walk: Canceling takes over.
        context.setReadyToCancel();
    }
}

void FolderDownloadPreparingState::fail(FolderDownloadJob &context, const Error &error)
{
    TLOG_ERROR(QStringLiteral("%1").arg(error.localizedDescription()));
    context.setError(error);
}

void FolderDownloadPreparingState::createSteps(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("createSteps(context:)"));
    // Every walk counts from nothing: a walk after a pause lists everything again.
    m_steps.clear();
    context.setTotalCount(0);
    context.setTotalBytesExpectedToWrite(0);
    context.setTotalBytesWritten(0);

    const Listing top = item(context, context.ID());
    if (top.cancelled)
        return;
    if (!top.item || !top.item->itemCollection()) {
        fail(context, makeError(DownloadError::attemptedMaximumRetries));
        return;
    }
    const QString remoteName = top.item->name().value_or(QString());
    // Every step's path starts with the top folder's name, so an unusable one ends the whole walk,
    // whereas a bad name further down costs just its own step.
    if (!Paths::isPlainFileName(remoteName)) {
        fail(context, makeError(DownloadError::invalidName));
        return;
    }
    QString localName = remoteName;
    // If Photos is taken, the paths begin with "Photos <stamp>", as in "Photos <stamp>/a.jpg",
    // while the top step's name stays Photos. An existing folder is thus not merged into.
    if (taken(QDir(context.destFolderURL().toLocalFile()).filePath(localName)))
        localName += QLatin1Char(' ') + timestampText(context.m_clock->now().toLocalTime());
    context.setName(localName);

    m_steps.push_back(std::make_shared<FolderDownloadStep>(top.item->identifier().value_or(context.ID()),
                                                           FolderDownloadStep::Execution::makeDirectory, remoteName,
                                                           localName, top.item->size() ? top.item->size()->toULongLong() : 0));
    context.setTotalCount(qint64(m_steps.size()));
    // The result can be ignored: a failure is already in the job's error and a cancel shows in its
    // state. The steps stored next may then be a partial list, which Running does not get to see
    // from this walk.
    digDirectory(context, localName, *top.item);
    context.setSteps(m_steps);
}

FolderDownloadPreparingState::Walk FolderDownloadPreparingState::digDirectory(FolderDownloadJob &context, const QString &parent,
                                                                              const MCSItem &folder)
{
    // The collection must be there: createSteps() and the recursion below both test for it before
    // they call. A collection without an entry list is walked as an empty folder.
    const MCSItemCollection &collection = *folder.itemCollection();
    static const std::vector<MCSItem> none;
    const std::vector<MCSItem> &entries = collection.entries() ? *collection.entries() : none;
    // A page of a larger folder would pass for the whole folder: what is missing would never
    // be fetched, and the download would be reported complete.
    if (collection.totalCount() && collection.totalCount()->toLongLong() > qint64(entries.size())) {
        // With 1000 entries against a total of 1200 the walk ends here, before an entry of this
        // folder becomes a step. A folder that states no total is taken as listed.
        TLOG_ERROR(QStringLiteral("%1 of %2 entries listed")
                      .arg(entries.size())
                      .arg(collection.totalCount()->toLongLong()));
        fail(context, makeError(DownloadError::incompleteListing)
                          .withUserInfo(Error::LocalizedDescriptionKey, L10n::downloadErrorIncompleteListing(parent)));
        return Walk::stop;
    }

    for (const MCSItem &entry : entries) {
        // Checked per entry because files make no request, so a long run of them would otherwise
        // not notice a cancel.
        if (context.stateObject().get() != this) {
            TLOG_DEBUG(QStringLiteral("stop the loop"));
            return Walk::stop;
        }
        if (!entry.identifier()) {
            TLOG_WARN(QStringLiteral("an entry without an identifier is left out"));
            continue;
        }
        const QString name = entry.name().value_or(QString());
        const QString path = parent + QLatin1Char('/') + name;
        const quint64 size = entry.size() ? entry.size()->toULongLong() : 0;
        const auto exec = entry.isFolder() ? FolderDownloadStep::Execution::makeDirectory
                                           : FolderDownloadStep::Execution::downloadFile;
        m_steps.push_back(std::make_shared<FolderDownloadStep>(*entry.identifier(), exec, name, path, size));
        context.setTotalCount(qint64(m_steps.size()));
        // A name that cannot be a local name fails its own step when it runs; nothing below it
        // has anywhere to go, so it is not listed.
        if (!Paths::isPlainFileName(name))
            continue;

        if (exec == FolderDownloadStep::Execution::downloadFile) {
            // A file whose name was refused above does not get here: its bytes will not be
            // fetched, and counting them would keep the progress from reaching its total.
            context.setTotalBytesExpectedToWrite(context.totalBytesExpectedToWrite() + qint64(size));
            continue;
        }
        const Listing sub = item(context, *entry.identifier());
        if (sub.cancelled) {
            TLOG_DEBUG(QStringLiteral("stop the loop"));
            return Walk::stop;
        }
        if (!sub.item || !sub.item->itemCollection()) {
            fail(context, makeError(DownloadError::attemptedMaximumRetries));
            return Walk::stop;
        }
        // The folder's content goes below the name its own step makes.
        if (digDirectory(context, path, *sub.item) == Walk::stop)
            return Walk::stop;
    }
    return Walk::carryOn;
}

FolderDownloadPreparingState::Listing FolderDownloadPreparingState::item(FolderDownloadJob &context, const QString &ID)
{
    Listing result;
    // The service is read at a steady pace, one folder at a time: a request goes out 0.3 s
    // after the answer before it, whatever reading that answer took.
    auto pause = FolderDownloadJob::RequestPause;
    // An answer that came 100 ms ago leaves 200 ms to wait, and one 450 ms old leaves none.
    // Without an earlier answer the full pause applies.
    if (m_lastAnswerAt) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(context.m_clock->monotonicNow() - *m_lastAnswerAt);
        pause -= std::clamp(since, std::chrono::milliseconds(0), pause);
    }
    // With no time left to wait there is no waitIn() to report a cancel, so the state is compared
    // directly.
    if (pause.count() > 0 ? !context.waitIn(this, pause) : context.stateObject().get() != this) {
        result.cancelled = true;
        return result;
    }
    if (m_retryCount >= maxRetry)
        return result;
    for (;;) {
        struct Answer
        {
            bool done = false;
            std::chrono::steady_clock::time_point at;
            std::optional<QJsonValue> body;
            std::optional<Error> error;
        };
        // The answer lives on the heap and the callbacks hold it together with the rendezvous, not
        // the job or this state: after a cancel they can still fire when this call has long
        // returned.
        const auto answer = std::make_shared<Answer>();
        const auto rendezvous = context.m_rendezvous;
        context.services().api().itemWithIDIsFolder(
            ID, true, {}, {},
            [answer, rendezvous, clock = context.m_clock](const QJsonValue &body) {
                // Taken as the answer arrives, not when the worker wakes, so that the pause before
                // the next request counts from the right moment.
                const auto at = clock->monotonicNow();
                FolderDownloadJob::signal(rendezvous, [&] {
                    answer->body = body;
                    answer->at = at;
                    answer->done = true;
                });
            },
            [answer, rendezvous](const Error &error) {
                FolderDownloadJob::signal(rendezvous, [&] {
                    answer->error = error;
                    answer->done = true;
                });
            });
        if (!context.waitFor([&] { return answer->done; }, this)) {
            // The answer, when it comes, goes nowhere.
            result.cancelled = true;
            return result;
        }
        std::optional<QJsonValue> body;
        std::optional<Error> error;
        {
            std::lock_guard lock(rendezvous->mutex);
            body = answer->body;
            error = answer->error;
            m_lastAnswerAt = answer->at;
        }
        if (body) {
            MCSItem folder(*body);
            // A body without an identifier is treated like a failed request and goes through the
            // same back-off below.
            if (folder.identifier()) {
                result.item = std::move(folder);
                return result;
            }
            TLOG_ERROR(QStringLiteral("the answer is no item"));
        } else if (error) {
            TLOG_ERROR(QStringLiteral("%1").arg(error->localizedDescription()));
        }

        // The count starts at -1, so the first failure is n = 0 and waits 1 to 2 s, the fourth is
        // n = 3 and waits 8 to 9 s, and from the tenth on (2^9 = 512) the 300 s cap holds. A
        // success does not reset it.
        ++m_retryCount;
        const auto backOff = FileDownloadJob::retryDelay(m_retryCount, int(QRandomGenerator::global()->bounded(1001)));
        if (!delay(context, backOff)) {
            result.cancelled = true;
            return result;
        }
        if (m_retryCount >= maxRetry)
            return result;
    }
}

bool FolderDownloadPreparingState::delay(FolderDownloadJob &context, std::chrono::milliseconds pause)
{
    TLOG_DEBUG(QStringLiteral("%1").arg(double(pause.count()) / 1000.0));
    return context.waitIn(this, pause);
}

} // namespace ferrow
