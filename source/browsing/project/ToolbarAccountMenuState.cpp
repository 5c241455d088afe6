#include "browsing/project/ToolbarAccountMenuState.h"

#include "support/localization/L10n.h"

namespace ferrow {

ToolbarAccountMenuState ToolbarAccountMenuState::make(const std::optional<MCSUser> &me,
                                                      const std::optional<MCSEnterprise> &enterprise,
                                                      const QStringList &connectedVolumePaths)
{
    ToolbarAccountMenuState state;
    if (!me || !enterprise) {
        const QString missing = QStringLiteral("-");
        state.teamAccount = missing;
        state.teamName = missing;
        state.loginName = missing;
        state.host = missing;
        return state;
    }
    state.teamAccount = enterprise->account().value_or(QString());
    state.teamName = enterprise->name().value_or(QString());
    state.host = enterprise->domain().value_or(QString());
    state.loginName = L10n::menuAccountCurrentlyLoggedIn(me->name().value_or(me->login().value_or(QString())));
    state.signedInItemsVisible = true;
    state.unmountVisible = !connectedVolumePaths.isEmpty();
    return state;
}

} // namespace ferrow
