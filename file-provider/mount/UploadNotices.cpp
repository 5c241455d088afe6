/*
 * Shows a notice for an upload that has run for ShowAfter, keeps its progress current and then
 * replaces it with the outcome. begin() returns the upload object and queues its watch() on the
 * main thread, where a repeating timer drives tick(). Other threads set the progress and the size
 * under a lock, and tick() copies them out to build the text. end() queues finish() behind
 * watch(); finish() stops the timer and delivers the outcome under the same tag. The timer, the
 * action handler and the shown text belong to the main thread and need no lock.
 */
#include "UploadNotices.h"

#include "common/CommonError.h"

#include "core/ByteCountFormatter.h"
#include "core/Dispatch.h"

#include <atomic>
#include <mutex>

namespace ferrow::provider {

namespace {

// Gives each upload a tag of its own, so two uploads of files with the same name keep separate
// notices. Atomic, so begin() can be called from several threads at once.
std::atomic<quint64> g_nextUpload{1};

QString bytes(qint64 count)
{
    ByteCountFormatter formatter;
    formatter.setZeroPadsFractionDigits(true);
    return formatter.string(count);
}

} // namespace

// The state of one upload's notice lives on the main thread; only the progress is set from
// the mount's threads.
class UploadNotices::Tracked : public UploadNotices::Upload, public std::enable_shared_from_this<Tracked>
{
public:
    Tracked(std::shared_ptr<UserNotifications> notifications, std::shared_ptr<Clock> clock, QString name, qint64 size,
            std::function<void()> cancel)
        : m_notifications(std::move(notifications))
        , m_clock(std::move(clock))
        , m_name(std::move(name))
        , m_tag(QStringLiteral("ferrow.mount.upload.%1").arg(g_nextUpload++))
        , m_size(size)
        , m_cancel(std::move(cancel))
    {
    }

    void setProgress(std::shared_ptr<fileprovider::Progress> progress) override
    {
        std::lock_guard lock(m_mutex);
        m_progress = std::move(progress);
    }

    // Drops the old progress together with the old size: its fraction applied to the new size
    // would give a false count. Until setProgress() is called again, tick() counts 0 bytes as
    // sent.
    void startOver(qint64 size) override
    {
        std::lock_guard lock(m_mutex);
        m_progress.reset();
        m_size = size;
    }

    // The queued call holds a shared pointer, so the object lives until finish() has run even if
    // the caller lets go of it at once.
    void end(const QString &name, Outcome outcome, const std::optional<Error> &failure) override
    {
        dispatchMain([self = shared_from_this(), name, outcome, failure] { self->finish(name, outcome, failure); });
    }

    // Main thread.
    void watch()
    {
        if (m_ended)
            return;
        m_started = m_clock->now();
        // The callback holds a weak pointer: the object owns the timer, and a strong one would
        // form a cycle that keeps both alive.
        m_timer = m_clock->repeating(UpdateEvery, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->tick();
        });
        if (m_cancel) {
            m_notifications->setActionHandler(m_tag, [weak = weak_from_this()](const QString &key) {
                if (const auto self = weak.lock(); self && key == CancelAction)
                    self->cancel();
            });
        }
    }

private:
    // A second press, or one after the end, does nothing, so m_cancel runs at most once. m_ended
    // stays false here because finish() still has to deliver the outcome.
    void cancel()
    {
        if (m_ended || m_cancelled)
            return;
        m_cancelled = true;
        // What was sent no longer matters: the outcome follows.
        m_timer.reset();
        m_cancel();
    }

    void tick()
    {
        if (m_ended)
            return;
        // The wait applies to the first notice only; once that is up, each tick may update it.
        if (!m_shown && m_started.msecsTo(m_clock->now()) < std::chrono::milliseconds(ShowAfter).count())
            return;
        std::shared_ptr<fileprovider::Progress> progress;
        qint64 size = 0;
        {
            std::lock_guard lock(m_mutex);
            progress = m_progress;
            size = m_size;
        }
        // With 0.25 of 2048 bytes done, 512 count as sent. Without a progress object nothing does.
        const qint64 sent = progress ? qint64(progress->fractionCompleted() * double(size)) : 0;
        UserNotification notice = progressNotice(m_name, sent, size);
        // Taken over only when what it says changed.
        if (m_shown && notice.informativeText == m_shownText)
            return;
        m_shown = true;
        m_shownText = notice.informativeText;
        notice.tag = m_tag;
        notice.identifier = m_tag;
        if (m_cancel)
            notice.actions = {{CancelAction, QStringLiteral("Cancel")}};
        m_notifications->deliver(notice);
    }

    // The handler goes even when no notice was shown, since watch() installed it at the start. An
    // upload that never showed a notice ends without one, whatever its outcome.
    void finish(const QString &name, Outcome outcome, const std::optional<Error> &failure)
    {
        m_ended = true;
        m_timer.reset();
        if (m_cancel)
            m_notifications->removeActionHandler(m_tag);
        if (!m_shown)
            return;
        qint64 size = 0;
        {
            std::lock_guard lock(m_mutex);
            size = m_size;
        }
        UserNotification notice = outcomeNotice(name.isEmpty() ? m_name : name, size, outcome, failure);
        notice.tag = m_tag;
        m_notifications->deliver(notice);
    }

    const std::shared_ptr<UserNotifications> m_notifications;
    const std::shared_ptr<Clock> m_clock;
    const QString m_name;
    const QString m_tag;

    // Guards m_progress and m_size, the two fields that are written off the main thread.
    std::mutex m_mutex;
    std::shared_ptr<fileprovider::Progress> m_progress;
    qint64 m_size;

    // Main thread only.
    const std::function<void()> m_cancel;
    bool m_cancelled = false;
    QDateTime m_started;
    std::unique_ptr<Timer> m_timer;
    bool m_shown = false;
    bool m_ended = false;
    QString m_shownText;
};

UploadNotices::UploadNotices(std::shared_ptr<UserNotifications> notifications, std::shared_ptr<Clock> clock)
    : m_notifications(std::move(notifications))
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

const QString UploadNotices::CancelAction = QStringLiteral("cancel");

std::shared_ptr<UploadNotices::Upload> UploadNotices::begin(const QString &name, qint64 size, std::function<void()> cancel)
{
    auto upload = std::make_shared<Tracked>(m_notifications, m_clock, name, size, std::move(cancel));
    // Timers and notices belong to the main thread; its end is queued after this.
    dispatchMain([upload] { upload->watch(); });
    return upload;
}

// The percentage is rounded down: 2047 of 2048 bytes give 99. A size of 0 gives 0 and avoids the
// division by zero.
UserNotification UploadNotices::progressNotice(const QString &name, qint64 sent, qint64 size)
{
    UserNotification notice;
    notice.title = QStringLiteral("Uploading “%1”").arg(name);
    notice.informativeText = QStringLiteral("%1 of %2 sent").arg(bytes(sent), bytes(size));
    notice.progressPercent = size > 0 ? int(sent * 100 / size) : 0;
    notice.playsDefaultSound = false;
    return notice;
}

// The failure is read for a failed upload alone, and a general sentence stands in when there is
// none. Only a stored upload sets a percentage.
UserNotification UploadNotices::outcomeNotice(const QString &name, qint64 size, Upload::Outcome outcome, const std::optional<Error> &failure)
{
    UserNotification notice;
    switch (outcome) {
    case Upload::Outcome::stored:
        notice.title = QStringLiteral("Uploaded “%1”").arg(name);
        notice.informativeText = QStringLiteral("All %1 stored.").arg(bytes(size));
        notice.progressPercent = 100;
        break;
    case Upload::Outcome::failed:
        notice.title = QStringLiteral("“%1” was not uploaded").arg(name);
        notice.informativeText = failure ? common::describeFailure(*failure) : QStringLiteral("The upload failed.");
        break;
    case Upload::Outcome::cancelled:
        notice.title = QStringLiteral("Upload of “%1” cancelled").arg(name);
        notice.informativeText = QStringLiteral("Nothing of it was stored.");
        break;
    }
    return notice;
}

} // namespace ferrow::provider
