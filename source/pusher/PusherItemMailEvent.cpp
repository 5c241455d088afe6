/*
 * Turns the JSON payload of an item mail event into a typed value and that value into a user
 * notification. decode() fails on the first required field that is missing or malformed, while
 * optional texts simply stay unset. The notification methods then choose their sentences from the
 * stored fields, with the presence of an error code deciding first between failure and success.
 */
#include "pusher/PusherItemMailEvent.h"

#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"
#include "model/DateAdditions.h"
#include "model/JSONDictionary.h"
#include "support/utility/Date.h"

namespace ferrow {

namespace {

std::optional<QString> optionalText(const JSONDictionary &dictionary, const QString &key)
{
    const QJsonValue value = dictionary.value(key);
    // Absent, null and non-string values all become nullopt, so an optional field cannot make
    // decode() fail. An empty string is kept as a present value, which is why the texts below test
    // for emptiness themselves.
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QString shown(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("nil");
}

} // namespace

JSONDecoded<PusherItemMailEvent> PusherItemMailEvent::decode(const QJsonValue &payload)
{
    const auto dictionary = JSONDictionary::from(payload);
    if (!dictionary)
        return dictionary.error();
    PusherItemMailEvent event;

    const auto destinationsCount = dictionary->intValue(QStringLiteral("destinations_count"));
    if (!destinationsCount)
        return destinationsCount.error();
    event.m_destinationsCount = *destinationsCount;

    const auto identifier = dictionary->intValue(QStringLiteral("id"));
    if (!identifier)
        return identifier.error();
    event.m_identifier = *identifier;

    const auto sentAtText = dictionary->stringValue(QStringLiteral("sent_at"));
    if (!sentAtText)
        return sentAtText.error();
    const auto sentAt = Date::fromISO8601(*sentAtText);
    // The error carries the field name with the rejected text, so a log can show which value did
    // not parse.
    if (!sentAt)
        return JSONDecodeError::invalidFormat(QJsonValue(QStringLiteral("sent_at : ") + *sentAtText));
    event.m_sentAt = *sentAt;

    const auto shareLink = dictionary->boolValue(QStringLiteral("share_link"));
    if (!shareLink)
        return shareLink.error();
    event.m_shareLink = *shareLink;

    event.m_errorCode = optionalText(*dictionary, QStringLiteral("error_code"));
    event.m_firstLinkName = optionalText(*dictionary, QStringLiteral("first_link_name"));
    event.m_title = optionalText(*dictionary, QStringLiteral("title"));
    return event;
}

QString PusherItemMailEvent::notificationTitle() const
{
    // The mere presence of a code marks a failure, whatever it says; notificationText() uses the
    // same test, so title and text agree.
    if (m_errorCode)
        return m_shareLink ? L10n::shareLinkNotifFailed() : L10n::itemMailNotifFailed();
    return m_shareLink ? L10n::shareLinkNotifSuccessfullyCompleted() : L10n::itemMailNotifSuccessfullyCompleted();
}

QString PusherItemMailEvent::notificationText() const
{
    if (m_errorCode) {
        if (*m_errorCode == QLatin1String("unknown_error"))
            return L10n::itemMailNotifErrorsUnknownError();
        // The service's codes are keys of the strings table; an unknown one shows as itself.
        return L10n::text(*m_errorCode);
    }
    const QString date = mcs_string_YYYYMD_HHmm(m_sentAt);
    // Texts are whole sentences of the table, never pieces that a blank has to join right:
    // without a link name or a subject the sentence is another one.
    if (m_shareLink) {
        if (!m_firstLinkName || m_firstLinkName->isEmpty())
            return L10n::shareLinkNotifCompletedWithoutDetail(date);
        QString detail = *m_firstLinkName;
        // The named link stands for one destination, so 3 destinations add the text for 2 others.
        // With a count of 1 or less the name stands alone.
        if (m_destinationsCount >= 2)
            detail += QLatin1Char(' ') + L10n::itemMailNotifToOthersCount(m_destinationsCount - 1);
        return L10n::shareLinkNotifCompletedDetail(detail, date);
    }
    if (!m_title || m_title->isEmpty())
        return L10n::itemMailNotifCompletedWithoutTitle(date);
    return L10n::itemMailNotifCompletedDetail(*m_title, date);
}

UserNotification PusherItemMailEvent::userNotification() const
{
    UserNotification notification;
    notification.title = notificationTitle();
    notification.informativeText = notificationText();
    // The sound is switched off explicitly rather than left to the default of UserNotification.
    notification.playsDefaultSound = false;
    // The program's own notice of this mail, when it made one, gives way to this one.
    notification.tag = UserNotificationSender::itemMailTag(m_identifier);
    return notification;
}

QString PusherItemMailEvent::description() const
{
    // The numbers are filled in first and all texts in one last arg() call, so a title containing
    // something like %7 is printed as it is and not taken for a marker.
    return QStringLiteral("<PusherItemMailEvent :{ identifier=%1, destinationsCount=%2, sentAt=%3, shareLink=%4, "
                          "errorCode=%5, firstLinkName=%6, title=%7 }>")
        .arg(m_identifier)
        .arg(m_destinationsCount)
        .arg(m_sentAt.toUTC().toString(Qt::ISODateWithMs), m_shareLink ? QStringLiteral("true") : QStringLiteral("false"),
             shown(m_errorCode), shown(m_firstLinkName), shown(m_title));
}

} // namespace ferrow
