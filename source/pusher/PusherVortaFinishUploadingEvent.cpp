#include "pusher/PusherVortaFinishUploadingEvent.h"

#include "model/JSONDictionary.h"

namespace ferrow {

JSONDecoded<PusherVortaFinishUploadingEvent> PusherVortaFinishUploadingEvent::decode(const QJsonValue &json)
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
    const auto filename = dictionary->stringValue(QStringLiteral("file_name"));
    if (!filename)
        return filename.error();
    const auto fileID = dictionary->stringValue(QStringLiteral("sid"));
    if (!fileID)
        return fileID.error();
    const auto error = dictionary->stringValue(QStringLiteral("error"));
    if (!error)
        return error.error();
    return PusherVortaFinishUploadingEvent{*action, *accountID, *filename, *fileID, *error};
}

QVariantMap PusherVortaFinishUploadingEvent::userInfo() const
{
    return QVariantMap{{QStringLiteral("action"), action},
                       {QStringLiteral("accountID"), accountID},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("vortaFileID"), vortaFileID}};
}

QString PusherVortaFinishUploadingEvent::description() const
{
    return QStringLiteral("PusherVortaFinishUploadingEvent(action: \"%1\", accountID: %2, filename: \"%3\", "
                          "vortaFileID: \"%4\", error: \"%5\")")
        .arg(action, QString::number(accountID), filename, vortaFileID, error);
}

} // namespace ferrow
