#include "vorta-sdk-updater/VORTASDKReleaseInformation.h"

#include "vorta/request/VORTADecodingError.h"

#include <QJsonObject>

namespace ferrow {

Result<VORTASDKReleaseInformation, Error> VORTASDKReleaseInformation::decode(const QJsonValue &json)
{
    if (!json.isObject()) {
        return VORTADecodingError::make(VORTADecodingError::typeMismatch, QString(),
                                        QStringLiteral("Expected to decode a dictionary."));
    }
    VORTAJSONReader reader(json.toObject());
    VORTASDKReleaseInformation information;
    information.version = reader.string(QStringLiteral("version"));
    information.build = reader.int32(QStringLiteral("build"));
    information.summary = reader.string(QStringLiteral("summary"));
    if (reader.error())
        return *reader.error();
    return information;
}

QString VORTASDKReleaseInformation::description() const
{
    return QStringLiteral("<VORTASDKReleaseInformation: ") + versionText() + QStringLiteral(" | ") + summary
        + QStringLiteral(") >");
}

QString VORTASDKReleaseInformation::versionText() const
{
    return version + QStringLiteral(" build ") + QString::number(build);
}

QString VORTASDKReleaseInformation::notificationText() const
{
    return versionText() + QStringLiteral(" | ") + summary;
}

} // namespace ferrow
