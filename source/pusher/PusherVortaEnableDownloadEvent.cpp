#include "pusher/PusherVortaEnableDownloadEvent.h"

#include "support/AppNotification.h"
#include "model/JSONDictionary.h"

namespace ferrow {

JSONDecoded<PusherVortaEnableDownloadEvent> PusherVortaEnableDownloadEvent::decode(const QJsonValue &json)
{
    const auto dictionary = JSONDictionary::from(json);
    if (!dictionary)
        return dictionary.error();
    const auto action = dictionary->stringValue(QStringLiteral("action"));
    if (!action)
        return action.error();
    const auto accountID = dictionary->intValue(QStringLiteral("account_id"));
    if (!accountID)
        return accountID.error();
    const auto itemID = dictionary->stringValue(QStringLiteral("jid"));
    if (!itemID)
        return itemID.error();
    const auto error = dictionary->stringValue(QStringLiteral("error"));
    if (!error)
        return error.error();
    return PusherVortaEnableDownloadEvent{*action, *accountID, *itemID, *error};
}

Notification PusherVortaEnableDownloadEvent::notification() const
{
    return Notification{AppNotification::vortaEnableDownload(), nullptr,
                        QVariantMap{{QStringLiteral("action"), action},
                                    {QStringLiteral("accountID"), accountID},
                                    {QStringLiteral("itemID"), ferrowItemID}}};
}

QString PusherVortaEnableDownloadEvent::description() const
{
    return QStringLiteral("PusherVortaEnableDownloadEvent(action: \"%1\", accountID: %2, ferrowItemID: \"%3\", error: \"%4\")")
        .arg(action, QString::number(accountID), ferrowItemID, error);
}

} // namespace ferrow
