#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/AppEffect.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

struct AppState;

// What one reduction gives: the new state and the effects to run after it.
struct AppReduction;

class AppStoreSubscription;

// The application store of the large-file transfer: one state, changed only by dispatched
// actions. A dispatch runs synchronously on the main thread: the middleware in their order, the
// root reducer, the reducer's effects in their order, then the subscribers with the new state.
//
// Middleware may dispatch (the nested action runs through the whole chain first); the reducer
// must not, and a dispatch from inside the reducer is a programming error. Effects and
// subscribers may dispatch: their actions run at once, and later subscribers of the outer
// action are then told the newest state.
//
// Main thread only.
class AppStore
{
public:
    using Reducer = std::function<AppReduction(const Action &action, const std::optional<AppState> &state)>;
    // Made once per store with its dispatch, its current-state function and the next function of
    // the chain; returns the middleware's own function, which decides whether to call `next`.
    using Middleware = std::function<Dispatch(const Dispatch &dispatch, const GetState &getState, const Dispatch &next)>;
    using EffectRunner = std::function<void(const AppEffect::Case &effect)>;

    AppStore(Reducer reducer, std::vector<Middleware> middleware);
    ~AppStore();
    AppStore(const AppStore &) = delete;
    AppStore &operator=(const AppStore &) = delete;

    // Runs the effects each reduction returns; without one they are dropped with a warning.
    void setEffectRunner(EffectRunner runner) { m_effectRunner = std::move(runner); }

    void dispatch(Action action);
    // One case of an action enumeration, e.g. dispatch(AppStateAction::CloseVORTAWindow{}).
    template <typename Case>
    void dispatch(Case value)
    {
        dispatch(makeAction(std::move(value)));
    }

    // None before the first reduction.
    const std::optional<AppState> &state() const;
    Dispatch dispatchFunction();
    GetState getStateFunction();

    // The subscriber is told the state after every reduction, also when nothing changed (no
    // state type can be compared). It is not told the current state at once.
    [[nodiscard]] AppStoreSubscription subscribe(std::function<void(const AppState &state)> subscriber);
    // The same for the part `select` picks.
    template <typename Part>
    [[nodiscard]] AppStoreSubscription subscribe(std::function<Part(const AppState &state)> select,
                                                 std::function<void(const Part &part)> subscriber);

private:
    friend class AppStoreSubscription;
    struct Registry;
    void reduce(const Action &action);

    Reducer m_reducer;
    Dispatch m_chain;
    EffectRunner m_effectRunner;
    std::unique_ptr<std::optional<AppState>> m_state;
    std::shared_ptr<Registry> m_registry;
    bool m_reducing = false;
};

// A subscription: it ends when the token goes (or with cancel()), also after the store is gone.
class AppStoreSubscription
{
public:
    AppStoreSubscription() = default;
    ~AppStoreSubscription() { cancel(); }
    AppStoreSubscription(AppStoreSubscription &&other) noexcept;
    AppStoreSubscription &operator=(AppStoreSubscription &&other) noexcept;
    AppStoreSubscription(const AppStoreSubscription &) = delete;
    AppStoreSubscription &operator=(const AppStoreSubscription &) = delete;

    void cancel();
    bool isActive() const;

private:
    friend class AppStore;
    struct Entry;
    AppStoreSubscription(std::weak_ptr<void> registry, std::shared_ptr<Entry> entry);

    std::weak_ptr<void> m_registry;
    std::shared_ptr<Entry> m_entry;
};

struct AppStoreSubscription::Entry
{
    std::function<void(const AppState &)> subscriber;
    bool active = true;
};

template <typename Part>
AppStoreSubscription AppStore::subscribe(std::function<Part(const AppState &state)> select,
                                         std::function<void(const Part &part)> subscriber)
{
    return subscribe([select = std::move(select), subscriber = std::move(subscriber)](const AppState &state) {
        subscriber(select(state));
    });
}

} // namespace ferrow
