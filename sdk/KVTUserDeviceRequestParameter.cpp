/*
 * Carries the texts of a device registration from the constructor into the map used as the request
 * body, and into a printable form. The object keeps null texts as they came; dictionary() is where
 * they are evened out.
 */
#include "KVTUserDeviceRequestParameter.h"

#include "KVTDescription.h"

namespace kvt {

KVTUserDeviceRequestParameter::KVTUserDeviceRequestParameter(QString detail, QString uuid, QString os,
                                                             QString version, QString deviceDescription)
    : m_detail(std::move(detail))
    , m_uuid(std::move(uuid))
    , m_os(std::move(os))
    , m_version(std::move(version))
    , m_deviceDescription(std::move(deviceDescription))
{
}

QVariantMap KVTUserDeviceRequestParameter::dictionary() const
{
    // A default-constructed QString is null, which Qt tells apart from empty; the replacement
    // makes all five keys hold a non-null text.
    const auto orEmpty = [](const QString &text) { return text.isNull() ? QStringLiteral("") : text; };
    return {
        {QStringLiteral("detail"), orEmpty(m_detail)},
        {QStringLiteral("description"), orEmpty(m_deviceDescription)},
        {QStringLiteral("os"), orEmpty(m_os)},
        {QStringLiteral("uuid"), orEmpty(m_uuid)},
        {QStringLiteral("version"), orEmpty(m_version)},
    };
}

QString KVTUserDeviceRequestParameter::debugDescription() const
{
    // The UUID is printed in full; a null and an empty one both show as nil.
    return QStringLiteral("<KVTUserDeviceRequestParameter:{description=%1; detail=%2; os=%3; version=%4; uuid=%5; }>")
        .arg(KVTDescription::text(m_deviceDescription), KVTDescription::text(m_detail), KVTDescription::text(m_os), KVTDescription::text(m_version),
             m_uuid.isEmpty() ? QStringLiteral("nil") : m_uuid);
}

} // namespace kvt
