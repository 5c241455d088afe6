#include "vorta/Redux/Store/Action.h"

#include <array>

namespace ferrow {

QString actionName(const Action &action)
{
    // In the order of Action's alternatives.
    static constexpr std::array<const char *, std::variant_size_v<Action> - 1> typeNames{
        AppStateAction::typeName,
        SettingsStateAction::typeName,
        VORTAUploadStateAction::typeName,
        VORTAUploadOperationStateAction::typeName,
        VORTAUploadPreparatoryStateAction::typeName,
        VORTADownloadStateAction::typeName,
        VORTADownloadOperationStateAction::typeName,
        VORTADownloadPreparatoryStateAction::typeName,
        VORTAChooseDestinationStateAction::typeName,
    };
    return std::visit(
        [&action](const auto &enumeration) -> QString {
            using Enumeration = std::decay_t<decltype(enumeration)>;
            if constexpr (std::is_same_v<Enumeration, Thunk>) {
                return QStringLiteral("Thunk(") + enumeration.name + QLatin1Char(')');
            } else {
                const QString caseName = std::visit(
                    [](const auto &value) -> QString { return QLatin1String(std::decay_t<decltype(value)>::name); },
                    enumeration);
                return QLatin1String(typeNames[action.index()]) + QLatin1Char('.') + caseName;
            }
        },
        action);
}

} // namespace ferrow
