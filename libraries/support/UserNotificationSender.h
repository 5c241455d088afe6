#pragma once

#include "core/Error.h"
#include "core/UserNotifications.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class MCSDirectItemMail;

namespace ferrow {

// The program's one way to the desktop's user notifications: builds the notices of direct
// item mail and share links, delivers notices other parts build, and reacts to clicks (in the
// main program a notice of a new gateway release opens the large-file toolbox page).
class UserNotificationSender
{
public:
    // How a click on a notice is answered. The main program logs the notice (info) and opens the
    // large-file toolbox page for a new gateway release; the device-authorization helper only
    // logs, at debug level, the user info of a notice that carries some.
    enum class Reaction { mainProgram, authenticator };

    // Notices of a new gateway release carry an identifier that begins with this.
    static const QString VortaNewReleaseIdentifierPrefix; // "VORTASDKUpdater.NewReleaseNotification"

    // Made on first use over UserNotifications::shared(); lives for the process.
    static UserNotificationSender &shared();

    // Becomes the activation handler of `notifications`.
    explicit UserNotificationSender(std::shared_ptr<UserNotifications> notifications);
    ~UserNotificationSender();
    UserNotificationSender(const UserNotificationSender &) = delete;
    UserNotificationSender &operator=(const UserNotificationSender &) = delete;

    // Hands the notice over on the main thread, later; returns at once. Any thread.
    void deliver(const UserNotification &notification);
    // A notice with the default sound, delivered now, no identifier.
    void post(const QString &title, const QString &informativeText, const std::optional<QString> &subtitle = std::nullopt,
              const std::optional<QString> &contentImage = std::nullopt);
    // The same, as the notice of one item mail or share link (`itemMailID` as the service numbers
    // it): the service's own notice of that mail on the push channel takes its place.
    void postItemMailNotice(const QString &title, const QString &informativeText, const std::optional<qint64> &itemMailID);

    // The tag of the notices of one item mail or share link: "item_mail.<id>".
    static QString itemMailTag(qint64 itemMailID);

    void postDirectItemMailNotificationWith(const MCSDirectItemMail &directItemMail, const std::optional<Error> &error,
                                            const std::optional<qint64> &itemMailID = std::nullopt);
    void postShareLinkSuccessToCreateNotification(const std::optional<qint64> &itemMailID = std::nullopt);
    void postShareLinkURLCopiedNotificationWith(const QString &url);
    void postShareLinkURLFailedToCopyNotificationWith(const QString &url);

    // The user clicked a notice.
    void didActivate(const UserNotification &notification);
    Reaction reaction() const { return m_reaction; }
    void setReaction(Reaction reaction) { m_reaction = reaction; }

    static QStringList fileNames(const MCSDirectItemMail &directItemMail);
    static QString directItemMailText(const QStringList &fileNames, const std::optional<Error> &error);

private:
    std::shared_ptr<UserNotifications> m_notifications;
    Reaction m_reaction = Reaction::mainProgram;
};

} // namespace ferrow
