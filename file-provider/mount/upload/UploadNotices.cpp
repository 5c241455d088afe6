/*
 * Turns the course of uploads, removals and moves in the mount into desktop notices. begin() makes
 * a Tracked for an upload, and its watch() starts a repeating timer on the main thread; tick()
 * then shows the progress once the upload has lasted a while, and end() queues finish(), which
 * tells the outcome. An upload's notices share one tag, under which the handler of their buttons
 * is registered too. Notices that belong to no tracked upload are built on the calling thread and
 * handed over on the main one.
 */
#include "UploadNotices.h"

#include "mount/kernel/MountErrors.h"
#include "mount/desktop/MountStrings.h"

#include "common/CommonError.h"

#include "core/ByteCountFormatter.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/UrlOpener.h"

#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <mutex>

FERROW_LOG_TAG("UploadNotices");

namespace ferrow::provider {

namespace {

// Numbers the tags across every UploadNotices of the process, so that two uploads of the same name
// do not take over each other's notice. Atomic because begin() draws the number on its caller's
// thread.
std::atomic<quint64> g_nextUpload{1};

QString bytes(qint64 count)
{
    ByteCountFormatter formatter;
    formatter.setZeroPadsFractionDigits(true);
    return formatter.string(count);
}

QString text(const char *key)
{
    return mountText(QString::fromLatin1(key));
}

} // namespace

// What a notice's Open opens, main thread only: the folder that holds the contents kept aside,
// once they are; else the file's folder in the mount, asked of the mount while it runs (it
// follows renames) and kept as the path it had, which the mount shows again once it is back.
struct UploadNotices::OpenTarget
{
    Folder folder;
    QString path; // the folder's path in the mount when last asked
    QString kept; // the folder the contents were kept in

    // The path Open opens now, asking the mount where it runs.
    QString resolve()
    {
        // finish() sets this when the contents were kept aside; from then on the mount is not
        // asked any more.
        if (!kept.isEmpty())
            return kept;
        // An answer of nothing leaves the last known path in place, so Open still has a folder to
        // try.
        if (folder) {
            if (const std::optional<QString> now = folder())
                path = *now;
        }
        return path;
    }

    // Opens the folder; one the mount no longer shows (it stopped: the account signed out) is
    // not handed to the file manager, the user is told instead. Whether it is there is asked
    // off the main thread, which the mount's requests may wait for.
    static void open(const std::shared_ptr<OpenTarget> &target, const std::weak_ptr<UserNotifications> &notifications)
    {
        // Resolved before leaving the main thread, since the target has no lock of its own; the
        // background work gets only a copy of the path.
        const QString path = target->resolve();
        if (path.isEmpty()) {
            TLOG_WARN(QStringLiteral("the folder of an upload is not known; nothing to open"));
            return;
        }
        dispatchBackground([path, notifications] {
            const bool there = QFileInfo(path).isDir();
            dispatchMain([path, there, notifications] {
                if (!there) {
                    TLOG_WARN(QStringLiteral("%1 is not there now; nothing to open").arg(path));
                    // Without the notification service there is nobody to tell, and the log line
                    // above is all that remains.
                    if (const auto shared = notifications.lock())
                        shared->deliver(folderGoneNotice(path));
                    return;
                }
                if (!UrlOpener::shared()->open(QUrl::fromLocalFile(path)))
                    TLOG_WARN(QStringLiteral("%1 could not be opened").arg(path));
            });
        });
    }
};

// The state of one upload's notice lives on the main thread; only the progress is set from
// the mount's threads.
class UploadNotices::Tracked : public UploadNotices::Upload, public std::enable_shared_from_this<Tracked>
{
public:
    Tracked(std::weak_ptr<UploadNotices> owner, std::shared_ptr<UserNotifications> notifications, std::shared_ptr<Clock> clock,
            QString name, qint64 size, std::function<void()> cancel, Folder folder)
        : m_owner(std::move(owner))
        , m_notifications(std::move(notifications))
        , m_clock(std::move(clock))
        , m_name(std::move(name))
        , m_tag(QStringLiteral("ferrow.mount.upload.%1").arg(g_nextUpload++))
        , m_size(size)
        , m_cancel(std::move(cancel))
        , m_open(folder ? std::make_shared<OpenTarget>(OpenTarget{std::move(folder), {}, {}}) : nullptr)
    {
    }

    void setProgress(std::shared_ptr<fileprovider::Progress> progress) override
    {
        std::lock_guard lock(m_mutex);
        m_progress = std::move(progress);
    }

    // The old progress goes in the same hold of the lock that brings the new size, so tick()
    // cannot scale an old fraction by the new size. Until setProgress() is called again, tick()
    // reports 0 bytes stored.
    void startOver(qint64 size) override
    {
        std::lock_guard lock(m_mutex);
        m_progress.reset();
        m_size = size;
    }

    // Callable from any thread. The queued call holds the object, so finish() still runs when the
    // caller lets go of the upload right after this.
    void end(const QString &name, Outcome outcome, const std::optional<Error> &failure, const QString &askedName) override
    {
        dispatchMain([self = shared_from_this(), name, outcome, failure, askedName] { self->finish(name, outcome, failure, askedName); });
    }

    // Main thread.
    void watch()
    {
        // Were finish() to run first, a timer started here would not be stopped by it, and the
        // handler registered below would not be removed.
        if (m_ended)
            return;
        m_started = m_clock->now();
        // The timer belongs to this object: a strong pointer in its callback would keep an upload
        // alive that was dropped without end().
        m_timer = m_clock->repeating(UpdateEvery, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->tick();
        });
        // Asked once at the start, so that a path is known even if the mount stops before the
        // upload ends.
        if (m_open)
            m_open->resolve();
        if (m_cancel || m_open)
            handleActions();
    }

private:
    // Open outlives the upload (its last notice has it too) and the mount: it holds what it
    // opens, not this.
    void handleActions()
    {
        // The notifications keep this handler, and this object keeps the notifications: both are
        // captured weakly, as strong pointers would form a ring that holds itself alive.
        m_notifications->setActionHandler(m_tag, [weak = weak_from_this(), open = m_open,
                                                  notifications = std::weak_ptr(m_notifications)](const QString &key) {
            // Open works from what was captured alone; Cancel needs the live upload and does
            // nothing once that is gone.
            if (key == OpenAction && open)
                OpenTarget::open(open, notifications);
            else if (const auto self = weak.lock(); self && key == CancelAction)
                self->cancel();
        });
    }

    // A second press, or one after the end, does nothing, so m_cancel runs at most once. With the
    // timer stopped, the last progress notice stands as it is until finish() runs.
    void cancel()
    {
        if (m_ended || m_cancelled)
            return;
        m_cancelled = true;
        // What was sent no longer matters: the outcome follows.
        m_timer.reset();
        // Called without a check: the Cancel button is put on a notice only when m_cancel is set.
        m_cancel();
    }

    // Shows or refreshes the progress, on the main thread. It takes a copy of the shared progress
    // and size under the lock and does the rest without it, so the mount's threads are not held up
    // while a notice is built and delivered.
    void tick()
    {
        if (m_ended)
            return;
        // Only the first notice waits for ShowAfter. An upload that ends sooner never shows its
        // progress, and finish() then tells only the outcomes the user has to know of.
        if (!m_shown && m_started.msecsTo(m_clock->now()) < std::chrono::milliseconds(ShowAfter).count())
            return;
        std::shared_ptr<fileprovider::Progress> progress;
        qint64 size = 0;
        {
            std::lock_guard lock(m_mutex);
            progress = m_progress;
            size = m_size;
        }
        // Both fractions are scaled to the whole size: with 1000 bytes, 0.25 confirmed and 0.5
        // completed, 250 are stored and 500 sent, and the notice's bar stands at 25 percent. No
        // progress object yet counts as 0 of both.
        const qint64 stored = progress ? qint64(progress->fractionConfirmed() * double(size)) : 0;
        const qint64 sent = progress ? qint64(progress->fractionCompleted() * double(size)) : 0;
        UserNotification notice = progressNotice(m_name, stored, sent, size);
        // Taken over only when what it says changed.
        if (m_shown && notice.informativeText == m_shownText)
            return;
        m_shown = true;
        m_shownText = notice.informativeText;
        // The tag handleActions() registered its handler under, so the buttons below lead to it;
        // finish() uses it again for the outcome.
        notice.tag = m_tag;
        notice.identifier = m_tag;
        if (m_cancel)
            notice.actions.append({CancelAction, text("UploadNoticeCancel")});
        if (m_open)
            notice.actions.append({OpenAction, text("UploadNoticeOpen")});
        m_notifications->deliver(notice);
    }

    // Settles in turn where Open leads, which outcome is told, whether the button handler stays,
    // and whether a notice appears at all. The handler is dealt with before the early return,
    // because watch() registered it for uploads that never showed anything too.
    void finish(const QString &name, Outcome outcome, const std::optional<Error> &failure, const QString &askedName)
    {
        m_ended = true;
        m_timer.reset();
        // Where another item took the name, the user learns where the file went however long
        // the upload took.
        const bool clash = outcome == Outcome::storedUnderFreeName || outcome == Outcome::storedOverAnother || outcome == Outcome::storedAsNew
                           || outcome == Outcome::refused;
        // A file stored under its own name before ShowAfter has passed ends without a notice; one
        // stored under a free name is told even then.
        const bool shows = m_shown || clash;
        const auto owner = m_owner.lock();
        // Kept aside (refused, or cancelled with its contents kept): Open opens where they are,
        // not the file's folder, where nothing of them is (and which may be gone).
        const bool keptAside = (outcome == Outcome::refused || outcome == Outcome::cancelled) && !askedName.isEmpty();
        // For these two outcomes askedName is the path of the kept contents, not a name: with
        // /kept/a.txt, Open opens /kept. Otherwise the mount is asked one last time, so that the
        // path is recent when it stops later.
        if (keptAside && m_open)
            m_open->kept = QFileInfo(askedName).absolutePath();
        else if (m_open)
            m_open->resolve();
        // What waits because the account signed out waits for it to sign in again.
        if (outcome == Outcome::waits
            && ((owner && owner->m_accountSignedOut.load()) || (failure && needsAuthentication(*failure))))
            outcome = Outcome::waitsForAccount;
        // The outcome's notice still has its Open button, so the handler has to outlive this
        // object, and the owner counts it among those it keeps. With no notice to show, or no
        // owner left to count it, the handler is removed now.
        if (m_open && shows && owner)
            owner->keepOpenButton(m_tag);
        else if (m_cancel || m_open)
            m_notifications->removeActionHandler(m_tag);
        if (!shows)
            return;
        qint64 size = 0;
        {
            // startOver() may set the size from a mount thread meanwhile.
            std::lock_guard lock(m_mutex);
            size = m_size;
        }
        // An empty name stands for the one given to begin(); another one is the name the file has
        // by now.
        UserNotification notice = outcomeNotice(name.isEmpty() ? m_name : name, size, outcome, failure, askedName);
        notice.tag = m_tag;
        // Cancel is not offered again, as the upload has ended; only Open still has something to
        // do.
        if (m_open) {
            notice.identifier = m_tag;
            notice.actions.append({OpenAction, text("UploadNoticeOpen")});
        }
        m_notifications->deliver(notice);
    }

    const std::weak_ptr<UploadNotices> m_owner;
    const std::shared_ptr<UserNotifications> m_notifications;
    const std::shared_ptr<Clock> m_clock;
    const QString m_name;
    const QString m_tag;

    // Guards m_progress and m_size, the two fields that the mount's threads set; the others are
    // constant or stay on the main thread.
    std::mutex m_mutex;
    std::shared_ptr<fileprovider::Progress> m_progress;
    qint64 m_size;

    // Main thread only.
    const std::function<void()> m_cancel;
    const std::shared_ptr<OpenTarget> m_open; // none without a folder
    bool m_cancelled = false;
    QDateTime m_started;
    std::unique_ptr<Timer> m_timer;
    // Whether a progress notice was delivered: it ends the wait for ShowAfter, and makes finish()
    // tell any outcome.
    bool m_shown = false;
    bool m_ended = false;
    // The text last delivered: a tick that would say the same again delivers nothing.
    QString m_shownText;
};

// Without a clock, the shared one drives the timers.
UploadNotices::UploadNotices(std::shared_ptr<UserNotifications> notifications, std::shared_ptr<Clock> clock)
    : m_notifications(std::move(notifications))
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

const QString UploadNotices::CancelAction = QStringLiteral("cancel");
const QString UploadNotices::OpenAction = QStringLiteral("open");
const QString UploadNotices::Icon = QStringLiteral("com.brindlecove.FerrowOSX");

// The UploadNotices must itself be held by a shared_ptr: otherwise weak_from_this() is empty, and
// finish() could neither see that the account signed out nor keep the Open button working. The
// queued watch() holds the upload until it has run.
std::shared_ptr<UploadNotices::Upload> UploadNotices::begin(const QString &name, qint64 size, std::function<void()> cancel, Folder folder)
{
    auto upload = std::make_shared<Tracked>(weak_from_this(), m_notifications, m_clock, name, size, std::move(cancel), std::move(folder));
    // Timers and notices belong to the main thread; its end is queued after this.
    dispatchMain([upload] { upload->watch(); });
    return upload;
}

// Main thread, from finish(). Bounds the handlers left behind by ended uploads: past
// KeptOpenButtons the oldest is removed, and Open on that old notice does nothing more. Were the
// bound 2, keeping a, b and then c would remove a's.
void UploadNotices::keepOpenButton(const QString &tag)
{
    m_keptOpenButtons.push_back(tag);
    while (m_keptOpenButtons.size() > std::size_t(KeptOpenButtons)) {
        m_notifications->removeActionHandler(m_keptOpenButtons.front());
        m_keptOpenButtons.pop_front();
    }
}

UserNotification UploadNotices::progressNotice(const QString &name, qint64 stored, qint64 sent, qint64 size)
{
    UserNotification notice;
    notice.title = text("UploadNoticeUploadingTitle").arg(name);
    // Bytes the socket took are not stored yet: told apart while the storage has not answered.
    notice.informativeText = sent > stored ? text("UploadNoticeStoredAndSent").arg(bytes(stored), bytes(size), bytes(sent))
                                           : text("UploadNoticeStored").arg(bytes(stored), bytes(size));
    // Counts stored bytes only and rounds down: 999 of 1000 give 99, so 100 appears only when
    // everything is stored. An empty file gives 0 instead of a division by zero.
    notice.progressPercent = size > 0 ? int(stored * 100 / size) : 0;
    notice.playsDefaultSound = false;
    notice.appIcon = Icon;
    return notice;
}

// What askedName holds depends on the outcome: the name first asked for when the file was stored
// under a free one, the place of the kept contents when it was refused or cancelled (empty when a
// cancelled upload kept none). The failure is read for failed and refused only, and a general text
// stands in when there is none.
UserNotification UploadNotices::outcomeNotice(const QString &name, qint64 size, Upload::Outcome outcome, const std::optional<Error> &failure,
                                              const QString &askedName)
{
    UserNotification notice;
    notice.appIcon = Icon;
    switch (outcome) {
    case Upload::Outcome::stored:
        notice.title = text("UploadNoticeUploadedTitle").arg(name);
        notice.informativeText = text("UploadNoticeUploadedText").arg(bytes(size));
        notice.progressPercent = 100;
        break;
    case Upload::Outcome::storedUnderFreeName:
        // Both names go into one arg() call, which fills all places in one pass. Chained calls
        // would take a "%2" inside the first name, as in "a%2b", for the place of the second.
        notice.title = text("UploadNoticeUploadedAsTitle").arg(askedName, name);
        notice.informativeText = text("UploadNoticeUploadedAsText").arg(askedName);
        notice.progressPercent = 100;
        break;
    case Upload::Outcome::storedOverAnother:
        notice.title = text("UploadNoticeStoredOverTitle").arg(name);
        notice.informativeText = text("UploadNoticeStoredOverText").arg(askedName.isEmpty() ? name : askedName);
        notice.progressPercent = 100;
        break;
    case Upload::Outcome::storedAsNew:
        notice.title = text("UploadNoticeUploadedNewTitle").arg(name);
        notice.informativeText = text("UploadNoticeUploadedNewText").arg(name);
        notice.progressPercent = 100;
        break;
    case Upload::Outcome::failed:
        notice.title = text("UploadNoticeFailedTitle").arg(name);
        notice.informativeText = failure ? common::describeFailure(*failure) : text("UploadNoticeFailedText");
        break;
    case Upload::Outcome::cancelled:
        notice.title = text("UploadNoticeCancelledTitle").arg(name);
        notice.informativeText = askedName.isEmpty() ? text("UploadNoticeCancelledText") : text("UploadNoticeCancelledKeptText").arg(askedName);
        break;
    case Upload::Outcome::refused:
        notice.title = text("UploadNoticeFailedTitle").arg(name);
        notice.informativeText = text("UploadNoticeRefusedText")
                                     .arg(failure ? common::describeFailure(*failure) : text("UploadNoticeFailedText"), askedName);
        break;
    case Upload::Outcome::waits:
        notice.title = text("UploadNoticeWaitsTitle").arg(name);
        notice.informativeText = text("UploadNoticeWaitsText");
        break;
    // finish() turns waits into this when the account is signed out. The title stays the same; the
    // text tells what is waited for.
    case Upload::Outcome::waitsForAccount:
        notice.title = text("UploadNoticeWaitsTitle").arg(name);
        notice.informativeText = text("UploadNoticeWaitsSignedOutText");
        break;
    }
    return notice;
}

// Has no upload's tag, so it stands beside the notice whose Open was pressed and does not take its
// place.
UserNotification UploadNotices::folderGoneNotice(const QString &folder)
{
    UserNotification notice;
    notice.appIcon = Icon;
    notice.title = text("UploadNoticeFolderGoneTitle").arg(QFileInfo(folder).fileName());
    notice.informativeText = text("UploadNoticeFolderGoneText").arg(folder);
    return notice;
}

const QString UploadNotices::WaitingTag = QStringLiteral("ferrow.mount.waiting");

namespace {

// "1 file waits to be uploaded (…)", "<n> files wait …"; empty when nothing waits.
QString waitingCount(unsigned files, quint64 size)
{
    // offlineNotice() tests for this empty text to choose its wording without a count;
    // reachedNotice() then shows its title alone.
    if (files == 0)
        return {};
    return files == 1 ? text("UploadNoticeWaitingOneTitle").arg(bytes(qint64(size)))
                      : text("UploadNoticeWaitingTitle").arg(QString::number(files), bytes(qint64(size)));
}

// A notice of what waits, which the next one takes over in place.
UserNotification waitingTagged(const QString &title)
{
    UserNotification notice;
    notice.appIcon = UploadNotices::Icon;
    notice.tag = UploadNotices::WaitingTag;
    notice.playsDefaultSound = false;
    notice.title = title;
    return notice;
}

} // namespace

UserNotification UploadNotices::waitingNotice(unsigned files, quint64 size, const QStringList &failed)
{
    // Under the same tag as the count before it, so the last file's upload turns "waits" into "all
    // uploaded" in place.
    if (files == 0)
        return waitingTagged(text("UploadNoticeAllUploadedTitle"));
    UserNotification notice = waitingTagged(waitingCount(files, size));
    // The names, a few of them: the notice is no list.
    constexpr qsizetype Named = 5;
    // With seven failed names, five and the "…" are shown; with exactly five, no "…" follows.
    QStringList names = failed.mid(0, Named);
    if (failed.size() > Named)
        names.append(QStringLiteral("…"));
    notice.informativeText = failed.isEmpty() ? text("UploadNoticeWaitingText")
                                              : text("UploadNoticeWaitingFailedText").arg(names.join(QStringLiteral(", ")));
    return notice;
}

UserNotification UploadNotices::offlineNotice(unsigned files, quint64 size)
{
    UserNotification notice = waitingTagged(text("MountNoticeOfflineTitle"));
    const QString waiting = waitingCount(files, size);
    notice.informativeText = waiting.isEmpty() ? text("MountNoticeOfflineText") : text("MountNoticeOfflineWaitingText").arg(waiting);
    return notice;
}

UserNotification UploadNotices::reachedNotice(unsigned files, quint64 size)
{
    UserNotification notice = waitingTagged(text("MountNoticeReachedTitle"));
    notice.informativeText = waitingCount(files, size);
    return notice;
}

// Says the same as outcomeNotice() does for refused, but for a file that no Tracked follows: it
// has neither a tag nor an Open button, so the text has to name the place where the contents are
// kept.
UserNotification UploadNotices::refusedNotice(const QString &name, const Error &failure, const QString &keptAt)
{
    UserNotification notice;
    notice.appIcon = Icon;
    notice.title = text("UploadNoticeFailedTitle").arg(name);
    notice.informativeText = text("UploadNoticeRefusedText").arg(common::describeFailure(failure), keptAt);
    return notice;
}

UserNotification UploadNotices::notWrittenNotice(const QString &name, const QString &reason)
{
    UserNotification notice;
    notice.appIcon = Icon;
    notice.title = text("UploadNoticeNotWrittenTitle").arg(name);
    notice.informativeText = text("UploadNoticeNotWrittenText").arg(reason);
    return notice;
}

// Only refused reads the failure; the other reasons have a fixed text. A reason added to
// NotRemoved needs a case here, or its notice has a title and no text.
UserNotification UploadNotices::notRemovedNotice(const QString &name, NotRemoved why, const std::optional<Error> &failure)
{
    UserNotification notice;
    notice.appIcon = Icon;
    notice.title = text("RemovalNoticeNotMadeTitle").arg(name);
    switch (why) {
    case NotRemoved::changed: notice.informativeText = text("RemovalNoticeChangedText"); break;
    case NotRemoved::notEmpty: notice.informativeText = text("RemovalNoticeNotEmptyText"); break;
    case NotRemoved::refused:
        notice.informativeText = text("RemovalNoticeRefusedText").arg(failure ? common::describeFailure(*failure) : text("UploadNoticeFailedText"));
        break;
    }
    return notice;
}

// The queued call holds the notifications and the finished notice, not this object, so it is still
// delivered when the UploadNotices is destroyed before the main thread gets to it. The methods
// below that queue a notice do the same.
void UploadNotices::notRemoved(const QString &name, NotRemoved why, const std::optional<Error> &failure)
{
    dispatchMain([notifications = m_notifications, notice = notRemovedNotice(name, why, failure)] { notifications->deliver(notice); });
}

// As in notRemovedNotice(), the failure counts for refused only, and each reason needs its own
// case.
UserNotification UploadNotices::notMovedNotice(const QString &name, NotMoved why, const std::optional<Error> &failure)
{
    UserNotification notice;
    notice.appIcon = Icon;
    notice.title = text("MoveNoticeNotMadeTitle").arg(name);
    switch (why) {
    case NotMoved::gone: notice.informativeText = text("MoveNoticeGoneText"); break;
    case NotMoved::changed: notice.informativeText = text("MoveNoticeChangedText"); break;
    case NotMoved::refused:
        notice.informativeText = text("MoveNoticeRefusedText").arg(failure ? common::describeFailure(*failure) : text("UploadNoticeFailedText"));
        break;
    }
    return notice;
}

void UploadNotices::notMoved(const QString &name, NotMoved why, const std::optional<Error> &failure)
{
    dispatchMain([notifications = m_notifications, notice = notMovedNotice(name, why, failure)] { notifications->deliver(notice); });
}

// The title gives both names, first the one asked for and then the free one the item got.
UserNotification UploadNotices::movedAsNotice(const QString &name, const QString &freeName)
{
    UserNotification notice;
    notice.appIcon = Icon;
    notice.title = text("MoveNoticeFreeNameTitle").arg(name, freeName);
    notice.informativeText = text("MoveNoticeFreeNameText");
    return notice;
}

void UploadNotices::movedAs(const QString &name, const QString &freeName)
{
    dispatchMain([notifications = m_notifications, notice = movedAsNotice(name, freeName)] { notifications->deliver(notice); });
}

// While the service is out of reach, the count goes into the offline notice: both kinds share one
// tag, so a plain count would wipe out the news that the mount is offline. The failed names are
// left out then.
void UploadNotices::waiting(unsigned files, quint64 size, const QStringList &failed)
{
    UserNotification notice = m_offline ? offlineNotice(files, size) : waitingNotice(files, size, failed);
    dispatchMain([notifications = m_notifications, notice = std::move(notice)] { notifications->deliver(notice); });
}

// True for `out` means the service is out of reach. The flag set here makes later calls of
// waiting() keep to the offline wording until this is called with false; the notice of the return
// is then replaced by the next count.
void UploadNotices::reach(bool out, unsigned files, quint64 size)
{
    m_offline = out;
    UserNotification notice = out ? offlineNotice(files, size) : reachedNotice(files, size);
    dispatchMain([notifications = m_notifications, notice = std::move(notice)] { notifications->deliver(notice); });
}

// From now on an upload that ends as waits is told as waiting for the account, even when its
// failure does not say so.
void UploadNotices::accountSignedOut()
{
    m_accountSignedOut = true;
}

void UploadNotices::refused(const QString &name, const Error &failure, const QString &keptAt)
{
    dispatchMain([notifications = m_notifications, notice = refusedNotice(name, failure, keptAt)] { notifications->deliver(notice); });
}

void UploadNotices::notWritten(const QString &name, const QString &reason)
{
    dispatchMain([notifications = m_notifications, notice = notWrittenNotice(name, reason)] { notifications->deliver(notice); });
}

} // namespace ferrow::provider
