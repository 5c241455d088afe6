#pragma once

#include "model/JSONDecodeError.h"

#include "core/UserNotifications.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace ferrow {

// The result of an item mail or share link the user sent, as the service pushes it on the
// private channel ("item_mail"), and the desktop notice made of it.
class PusherItemMailEvent
{
public:
    // Reads the event's data: a dictionary with "destinations_count", "id" (whole numbers),
    // "sent_at" (a time stamp "yyyy-MM-dd'T'HH:mm:ss.SSSZ") and "share_link" (truth value), all
    // required, and the optional texts "error_code", "first_link_name" and "title" (another kind
    // counts as absent). The first failure is the answer.
    static JSONDecoded<PusherItemMailEvent> decode(const QJsonValue &payload);

    qint64 destinationsCount() const { return m_destinationsCount; }
    const std::optional<QString> &errorCode() const { return m_errorCode; }
    const std::optional<QString> &firstLinkName() const { return m_firstLinkName; }
    qint64 identifier() const { return m_identifier; }
    const QDateTime &sentAt() const { return m_sentAt; }
    bool shareLink() const { return m_shareLink; }
    const std::optional<QString> &title() const { return m_title; }

    // A new notice with a title and an informative text (no sound, no identifier), tagged as the
    // notice of this mail.
    UserNotification userNotification() const;
    QString notificationTitle() const;
    QString notificationText() const;

    // "<PusherItemMailEvent :{ identifier=…, destinationsCount=…, sentAt=…, errorCode=…,
    // firstLinkName=…, title=… }>"
    QString description() const;

private:
    PusherItemMailEvent() = default;

    qint64 m_destinationsCount = 0;
    std::optional<QString> m_errorCode;
    std::optional<QString> m_firstLinkName;
    qint64 m_identifier = 0;
    QDateTime m_sentAt;
    bool m_shareLink = false;
    std::optional<QString> m_title;
};

} // namespace ferrow
