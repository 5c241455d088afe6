/*
 * Builds desktop notices, hands them to a UserNotifications object and answers clicks on them. The
 * post methods fill in a UserNotification and pass it to deliver(), which queues the hand-over for
 * the main thread. Clicks come back through the activation handler that the constructor installs
 * and the destructor removes, and didActivate() answers them as m_reaction says.
 */
#include "support/UserNotificationSender.h"

#include "support/UserPage.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "support/localization/L10n.h"
#include "model/MCSItemMail.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow {

const QString UserNotificationSender::VortaNewReleaseIdentifierPrefix =
    QStringLiteral("VORTASDKUpdater.NewReleaseNotification");

UserNotificationSender &UserNotificationSender::shared()
{
    // Allocated and never deleted, so the destructor does not run at exit and the handler stays
    // installed until the process ends.
    static UserNotificationSender *sender = new UserNotificationSender(UserNotifications::shared());
    return *sender;
}

UserNotificationSender::UserNotificationSender(std::shared_ptr<UserNotifications> notifications)
    : m_notifications(std::move(notifications))
{
    // The handler captures this, so it must not outlive the sender; the destructor takes it out
    // again.
    m_notifications->setActivationHandler([this](const UserNotification &notification) { didActivate(notification); });
    m_notifications->setActivationTitle(L10n::userNotificationButtonOpen());
}

UserNotificationSender::~UserNotificationSender()
{
    // The notifications object is shared and may live on after the sender, and a click would then
    // call into a destroyed object.
    m_notifications->setActivationHandler({});
}

void UserNotificationSender::deliver(const UserNotification &notification)
{
    // The queued block holds a weak pointer and its own copy of the notice, and does not capture
    // this. It therefore neither needs the sender nor keeps the notifications object alive; when
    // that object is gone by the time the block runs, the notice is dropped.
    std::weak_ptr<UserNotifications> target = m_notifications;
    dispatchMain([target, notification] {
        if (auto notifications = target.lock())
            notifications->deliver(notification);
    });
}

void UserNotificationSender::post(const QString &title, const QString &informativeText,
                                  const std::optional<QString> &subtitle, const std::optional<QString> &contentImage)
{
    UserNotification notification;
    notification.title = title;
    notification.subtitle = subtitle;
    notification.informativeText = informativeText;
    notification.contentImage = contentImage;
    notification.playsDefaultSound = true;
    // The time is taken when the notice is built, not when the main thread gets to deliver it.
    notification.deliveryDate = QDateTime::currentDateTime();
    deliver(notification);
}

void UserNotificationSender::postItemMailNotice(const QString &title, const QString &informativeText,
                                                const std::optional<qint64> &itemMailID)
{
    UserNotification notification;
    notification.title = title;
    notification.informativeText = informativeText;
    notification.playsDefaultSound = true;
    notification.deliveryDate = QDateTime::currentDateTime();
    // Without a number the tag stays unset, and the notice is not tied to any item mail.
    if (itemMailID)
        notification.tag = itemMailTag(*itemMailID);
    deliver(notification);
}

QString UserNotificationSender::itemMailTag(qint64 itemMailID)
{
    return QStringLiteral("item_mail.") + QString::number(itemMailID);
}

QStringList UserNotificationSender::fileNames(const MCSDirectItemMail &directItemMail)
{
    QStringList names;
    for (const QUrl &url : directItemMail.urls())
        names.append(url.fileName());
    return names;
}

QString UserNotificationSender::directItemMailText(const QStringList &fileNames, const std::optional<Error> &error)
{
    // Error and files are both optional. With an error and the files a.txt, b.txt and c.txt the
    // text is the error, the comma mark, a blank, the file label with "a.txt", then ", " and the
    // count text for 2 others. With neither, it is empty.
    QString text;
    if (error)
        text += error->localizedDescription() + L10n::markComma();
    if (!fileNames.isEmpty()) {
        // The blank parts the file from the error before it; alone, the text starts with the file.
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += L10n::itemMailNotifFile() + fileNames.first();
        // The count leaves out the file already named, so a single file gets no such part.
        if (fileNames.size() > 1)
            text += QStringLiteral(", ") + L10n::itemMailNotifOthersCount(fileNames.size() - 1);
    }
    return text;
}

void UserNotificationSender::postDirectItemMailNotificationWith(const MCSDirectItemMail &directItemMail,
                                                                const std::optional<Error> &error,
                                                                const std::optional<qint64> &itemMailID)
{
    // The error alone decides between the two titles; its description goes into the text.
    const QString title = error ? L10n::itemMailNotifSendFailed() : L10n::itemMailNotifSuccessfullyCompleted();
    postItemMailNotice(title, directItemMailText(fileNames(directItemMail), error), itemMailID);
}

void UserNotificationSender::postShareLinkSuccessToCreateNotification(const std::optional<qint64> &itemMailID)
{
    postItemMailNotice(L10n::shareLinkNotifGenerationCompletion(), L10n::shareLinkNotifNotifyAfterPreparing(), itemMailID);
}

void UserNotificationSender::postShareLinkURLCopiedNotificationWith(const QString &url)
{
    post(L10n::shareLinkNotifCopySucceededTitle(), L10n::shareLinkNotifCopySucceededMessage(url));
}

void UserNotificationSender::postShareLinkURLFailedToCopyNotificationWith(const QString &url)
{
    post(L10n::shareLinkNotifCopyFailedTitle(), L10n::shareLinkNotifCopyFailedMessage(url));
}

void UserNotificationSender::didActivate(const UserNotification &notification)
{
    // This branch returns in every case, so the authenticator never reaches the toolbox page
    // below, even for a notice with the release prefix.
    if (m_reaction == Reaction::authenticator) {
        if (!notification.userInfo.isEmpty()) {
            LOG_DEBUG(QStringLiteral("userNotificationCenter(_:didActivate:) | userInfo: ")
                      + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(notification.userInfo)).toJson(QJsonDocument::Compact)));
        }
        return;
    }
    LOG_INFO(QStringLiteral("userNotificationCenter(_:didActivate:) | notification: ") + notification.description());
    // Only the beginning is compared, so an identifier may carry more text after the prefix.
    // Notices built by the post methods here have no identifier and are only logged.
    if (notification.identifier && notification.identifier->startsWith(VortaNewReleaseIdentifierPrefix))
        UserPage::openToolboxVORTA();
}

} // namespace ferrow
