#pragma once

#include "fileprovider/Progress.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "core/UserNotifications.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow::provider {

// Desktop notices for uploads from the mount. A copy into the mount is uploaded at the close of
// the file, where cp and the file managers show no progress: an upload that runs longer than
// ShowAfter gets a notice naming the file and how much of it the storage holds (the parts it
// answered; bytes only handed to the socket are told apart), taken over in place (one tag per
// upload, so the desktop replaces it) every UpdateEvery while it changes, and ending with the
// outcome: stored, not stored and why, or cancelled. A shorter upload shows nothing, as its
// close tells the outcome soon enough, unless another item took its name meanwhile or the item
// it changed was removed meanwhile: the user is always told where the file went then. Texts come from mountText().
//
// The close that waits for the upload is where a file manager's copy sits, and its Stop cannot
// reach it: an upload begun with a way to cancel it has a "Cancel" button on its notice, where
// the desktop shows buttons. Once pressed, the notice waits for the outcome without updates.
// An upload begun with its folder has an "Open" button that opens that folder (UrlOpener),
// also on its last notice, for the KeptOpenButtons latest uploads; on a notice whose contents
// were kept aside, the folder that holds them. Open outlives the mount: it opens the folder's
// path where the mount last showed it, once the mount shows it again (the account signed in
// again), and says that the folder is not there meanwhile.
class UploadNotices : public std::enable_shared_from_this<UploadNotices>
{
public:
    static constexpr std::chrono::seconds ShowAfter{2};
    static constexpr std::chrono::seconds UpdateEvery{1};
    static constexpr int KeptOpenButtons = 32;

    // Timers run on `clock` (the shared one when none); notices are delivered on the main thread.
    explicit UploadNotices(std::shared_ptr<UserNotifications> notifications, std::shared_ptr<Clock> clock = nullptr);

    // One upload. Any thread; the notice follows on the main thread.
    class Upload
    {
    public:
        // storedUnderFreeName: another item took the name meanwhile, the file has a free one;
        // storedOverAnother: the service stored the file over an item that took its name.
        // waits: the try failed in a way that may pass; the file is kept and sent again.
        // refused: the service refused it for good; its contents were kept where `keptAt` of
        // end() says (always shown).
        // storedAsNew: the item the file was new contents of was removed elsewhere meanwhile; the
        // file went into its folder as a new one (always shown).
        // waitsForAccount: as waits, but the account signed out before the file was stored: it
        // is kept until that account signs in here again. A waits ends as this one once the
        // account signed out (accountSignedOut(), or a signed-out answer of the service).
        enum class Outcome { stored, storedUnderFreeName, storedOverAnother, storedAsNew, failed, cancelled, waits, refused, waitsForAccount };

        virtual ~Upload() = default;
        // The progress that counts the upload's bytes, once the request is made.
        virtual void setProgress(std::shared_ptr<fileprovider::Progress> progress) = 0;
        // The file changed while it was sent, and is sent again, now `size` bytes: the notice
        // goes on with the new request's progress, which setProgress() hands over.
        virtual void startOver(qint64 size) = 0;
        // The upload ended; `name` is the file's name now (it may have been renamed meanwhile),
        // `failure` what went wrong for a failed one, `askedName` the name another item took, or
        // for a refused or cancelled one the path its contents were kept at.
        virtual void end(const QString &name, Outcome outcome, const std::optional<Error> &failure = std::nullopt,
                         const QString &askedName = {}) = 0;
    };

    // The local folder of the file, asked when Open is pressed; none when it is not known then.
    using Folder = std::function<std::optional<QString>()>;

    // An upload of `size` bytes of the file `name` starts; `cancel`, when given, is what the
    // notice's Cancel runs, on the main thread, at most once; `folder`, when given, what its
    // Open opens.
    std::shared_ptr<Upload> begin(const QString &name, qint64 size, std::function<void()> cancel = {}, Folder folder = {});

    // What waits for its upload behind the closes, as one notice taken over in place (tag
    // WaitingTag): `files` files of `bytes` bytes, `failed` those whose last try failed. Shown
    // while a try has failed; once nothing waits, a last notice says every file is uploaded.
    // Any thread.
    void waiting(unsigned files, quint64 bytes, const QStringList &failed);
    // The service is out of reach (`out`) or reached again, with `files` of `bytes` waiting: the
    // notice of what waits (WaitingTag) says that the folder works offline, and goes on saying so
    // with each count until the service is reached again, which it says too. Any thread.
    void reach(bool out, unsigned files, quint64 bytes);
    // A change the service refused for good, whose contents were kept at `keptAt`.
    void refused(const QString &name, const Error &failure, const QString &keptAt);
    // The account signed out (the mount stops for it): what waits from now on waits for it to
    // sign in here again, and the notices say so. Any thread.
    void accountSignedOut();
    // New contents of a file whose closed version waits could not be written on the local disk
    // (`reason`, the system's words): they are not kept, and the closed version goes up as it was.
    void notWritten(const QString &name, const QString &reason);
    // A removal made while the service could not be asked was not made there once it answered
    // (`why`: the item changed, a folder is not empty any more, or the service refused it, with
    // `failure`): the item is shown again. Any thread.
    enum class NotRemoved { changed, notEmpty, refused };
    void notRemoved(const QString &name, NotRemoved why, const std::optional<Error> &failure = std::nullopt);
    // A rename or move made while the service could not be asked was not made there once it
    // answered (`why`: another client removed the item, or moved or renamed it, or the service
    // refused it, with `failure`): the item is shown where the service has it. Any thread.
    enum class NotMoved { gone, changed, refused };
    void notMoved(const QString &name, NotMoved why, const std::optional<Error> &failure = std::nullopt);
    // Such a move was made under `freeName`, since another client gave an item of the folder
    // `name` meanwhile. Any thread.
    void movedAs(const QString &name, const QString &freeName);
    static const QString WaitingTag; // "ferrow.mount.waiting"
    static UserNotification waitingNotice(unsigned files, quint64 bytes, const QStringList &failed);
    static UserNotification offlineNotice(unsigned files, quint64 bytes);
    static UserNotification reachedNotice(unsigned files, quint64 bytes);
    static UserNotification refusedNotice(const QString &name, const Error &failure, const QString &keptAt);
    static UserNotification notWrittenNotice(const QString &name, const QString &reason);
    static UserNotification notRemovedNotice(const QString &name, NotRemoved why, const std::optional<Error> &failure);
    static UserNotification notMovedNotice(const QString &name, NotMoved why, const std::optional<Error> &failure);
    static UserNotification movedAsNotice(const QString &name, const QString &freeName);

    // The keys of the notice's buttons.
    static const QString CancelAction; // "cancel"
    static const QString OpenAction;   // "open"
    // The icon the notices carry: the suite's ("com.brindlecove.FerrowOSX", a theme icon
    // installed with FerrowOSX), as the mount has no window or desktop entry of its own.
    static const QString Icon;

    // The notices' texts: `stored` the bytes the storage holds, `sent` those handed over.
    static UserNotification progressNotice(const QString &name, qint64 stored, qint64 sent, qint64 size);
    static UserNotification outcomeNotice(const QString &name, qint64 size, Upload::Outcome outcome, const std::optional<Error> &failure,
                                          const QString &askedName = {});
    // What Open says when the folder it would open is not there (the mount is gone: the account
    // signed out); `folder` its path.
    static UserNotification folderGoneNotice(const QString &folder);

private:
    class Tracked;
    struct OpenTarget;

    // Main thread: an ended upload's Open stays for the latest KeptOpenButtons.
    void keepOpenButton(const QString &tag);

    std::shared_ptr<UserNotifications> m_notifications;
    std::shared_ptr<Clock> m_clock;
    std::deque<QString> m_keptOpenButtons;
    std::atomic<bool> m_accountSignedOut{false};
    std::atomic<bool> m_offline{false};
};

} // namespace ferrow::provider
