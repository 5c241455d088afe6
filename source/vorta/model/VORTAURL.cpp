#include "vorta/model/VORTAURL.h"

namespace ferrow {

const QString VORTAURL::scheme = QStringLiteral("ferrow+vorta");

std::optional<VORTAURL::ActionType> VORTAURL::actionType(const QString &rawValue)
{
    if (rawValue == QLatin1String("download"))
        return ActionType::download;
    if (rawValue == QLatin1String("upload"))
        return ActionType::upload;
    return std::nullopt;
}

QString VORTAURL::rawValue(ActionType type)
{
    return type == ActionType::download ? QStringLiteral("download") : QStringLiteral("upload");
}

} // namespace ferrow
