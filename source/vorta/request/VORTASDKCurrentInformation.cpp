#include "vorta/request/VORTASDKCurrentInformation.h"

#include "vorta/request/VORTADecodingError.h"

#include <QJsonObject>

namespace ferrow {

Result<VORTASDKCurrentInformation, Error> VORTASDKCurrentInformation::decode(const QJsonValue &json)
{
    if (!json.isObject()) {
        return VORTADecodingError::make(VORTADecodingError::typeMismatch, QString(),
                                        QStringLiteral("Expected to decode a dictionary."));
    }
    VORTAJSONReader reader(json.toObject());
    VORTASDKCurrentInformation information;
    information.version = reader.string(QStringLiteral("version"));
    information.build = reader.int32(QStringLiteral("build"));
    if (reader.error())
        return *reader.error();
    return information;
}

QString VORTASDKCurrentInformation::versionText() const
{
    return version + QStringLiteral(" build ") + QString::number(build);
}

QString VORTASDKCurrentInformation::description() const
{
    return QStringLiteral("<VORTASDKCurrentInformation: ") + versionText() + QStringLiteral(" >");
}

} // namespace ferrow
