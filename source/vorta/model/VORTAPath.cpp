#include "vorta/model/VORTAPath.h"

#include <QJsonObject>

namespace ferrow {

std::optional<VORTAPath> VORTAPath::decode(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!path.isString() || !name.isString())
        return std::nullopt;
    return VORTAPath{path.toString(), name.toString()};
}

} // namespace ferrow
