/*
 * Reads two texts from a JSON value and prints them; no isPresent() check is needed, since a
 * reader made from anything but a dictionary finds no key.
 */
#include "model/MCSBackendInfo.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSBackendInfo::MCSBackendInfo(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_env = reader.string("env");
    m_pusherAppID = reader.string("pusher_app_id");
}

QString MCSBackendInfo::description() const
{
    using MCSObject::text;
    return MCSObject::descriptionHead("MCSBackendInfo", this) + QStringLiteral("env=%1; ").arg(text(m_env))
        + QStringLiteral("pusherAppID=%1; ").arg(text(m_pusherAppID)) + QStringLiteral("}>");
}
