#pragma once

#include "vorta/Redux/State/AppStateAction.h"
#include "vorta/Redux/State/VORTA/VORTAChooseDestinationStateAction.h"
#include "vorta/Redux/State/VORTA/VORTADownloadActions.h"
#include "vorta/Redux/State/VORTA/VORTAUploadActions.h"

#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace ferrow {

struct AppState;
struct Thunk;

// Every action the application store carries: one alternative per action enumeration, and
// thunks. An enumeration is itself a variant of its cases.
using Action = std::variant<AppStateAction::Case, SettingsStateAction::Case, VORTAUploadStateAction::Case,
                            VORTAUploadOperationStateAction::Case, VORTAUploadPreparatoryStateAction::Case,
                            VORTADownloadStateAction::Case, VORTADownloadOperationStateAction::Case,
                            VORTADownloadPreparatoryStateAction::Case, VORTAChooseDestinationStateAction::Case, Thunk>;

// The store's dispatch function, and the function that reads its current state (none before the
// first reduction).
using Dispatch = std::function<void(Action)>;
using GetState = std::function<std::optional<AppState>()>;

// An action that carries work: the thunk middleware runs it with the store's dispatch and
// current-state functions instead of handing it on.
struct Thunk
{
    QString name;
    std::function<void(const Dispatch &dispatch, const GetState &getState)> body;
};

namespace detail {

template <typename T, typename Variant>
struct IsCaseOf : std::false_type
{
};
template <typename T, typename... Cases>
struct IsCaseOf<T, std::variant<Cases...>> : std::bool_constant<(std::is_same_v<T, Cases> || ...)>
{
};

// The action enumeration among `Enumerations` that has the case T.
template <typename T, typename... Enumerations>
struct EnumerationOf;
template <typename T, typename First, typename... Rest>
struct EnumerationOf<T, First, Rest...>
{
    using type = std::conditional_t<IsCaseOf<T, First>::value, First, typename EnumerationOf<T, Rest...>::type>;
};
template <typename T>
struct EnumerationOf<T>
{
    using type = void;
};

template <typename T, typename Variant>
struct EnumerationOfAction;
template <typename T, typename... Enumerations>
struct EnumerationOfAction<T, std::variant<Enumerations...>>
{
    using type = typename EnumerationOf<T, Enumerations...>::type;
};

} // namespace detail

// Wraps one case (AppStateAction::CloseVORTAWindow{}), a whole enumeration or a thunk as an
// Action.
template <typename T>
Action makeAction(T value)
{
    using Value = std::decay_t<T>;
    if constexpr (detail::IsCaseOf<Value, Action>::value) {
        return Action(std::move(value));
    } else {
        using Enumeration = typename detail::EnumerationOfAction<Value, Action>::type;
        static_assert(!std::is_void_v<Enumeration>, "not a case of any store action");
        return Action(Enumeration(std::move(value)));
    }
}

// "AppState.Action.closeVORTAWindow", "Thunk(<name>)", for logs and tests.
QString actionName(const Action &action);

// The case of enumeration E the action holds, or nullptr.
template <typename Case>
const Case *actionCase(const Action &action)
{
    using Enumeration = typename detail::EnumerationOfAction<Case, Action>::type;
    static_assert(!std::is_void_v<Enumeration>, "not a case of any store action");
    const auto *enumeration = std::get_if<Enumeration>(&action);
    return enumeration ? std::get_if<Case>(enumeration) : nullptr;
}

} // namespace ferrow
