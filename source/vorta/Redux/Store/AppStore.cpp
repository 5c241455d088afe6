#include "vorta/Redux/Store/AppStore.h"

#include "vorta/Redux/State/AppState.h"

#include "core/Dispatch.h"
#include "core/Log.h"

FERROW_LOG_TAG("AppStore");

namespace ferrow {

struct AppStore::Registry
{
    std::vector<std::shared_ptr<AppStoreSubscription::Entry>> entries;
};

AppStore::AppStore(Reducer reducer, std::vector<Middleware> middleware)
    : m_reducer(std::move(reducer))
    , m_state(std::make_unique<std::optional<AppState>>())
    , m_registry(std::make_shared<Registry>())
{
    Dispatch chain = [this](Action action) { reduce(action); };
    const Dispatch dispatch = dispatchFunction();
    const GetState getState = getStateFunction();
    for (auto it = middleware.rbegin(); it != middleware.rend(); ++it)
        chain = (*it)(dispatch, getState, chain);
    m_chain = std::move(chain);
}

AppStore::~AppStore() = default;

const std::optional<AppState> &AppStore::state() const
{
    return *m_state;
}

Dispatch AppStore::dispatchFunction()
{
    return [this](Action action) { dispatch(std::move(action)); };
}

GetState AppStore::getStateFunction()
{
    return [this] { return *m_state; };
}

void AppStore::dispatch(Action action)
{
    if (!isMainThread())
        qFatal("[AppStore] dispatch(%s) off the main thread", qPrintable(actionName(action)));
    if (m_reducing)
        qFatal("[AppStore] dispatch(%s) from inside the reducer", qPrintable(actionName(action)));
    TLOG_DEBUG(QStringLiteral("dispatch: ") + actionName(action));
    m_chain(std::move(action));
}

void AppStore::reduce(const Action &action)
{
    m_reducing = true;
    AppReduction reduction = m_reducer(action, *m_state);
    m_reducing = false;
    *m_state = std::move(reduction.state);

    for (const AppEffect::Case &effect : reduction.effects) {
        if (m_effectRunner)
            m_effectRunner(effect);
        else
            TLOG_WARN(QStringLiteral("no effect runner: an effect of ") + actionName(action) + QStringLiteral(" was dropped"));
    }

    // A snapshot: subscriptions made or ended by a subscriber take effect from the next state.
    const auto entries = m_registry->entries;
    for (const auto &entry : entries) {
        if (entry->active && m_state->has_value())
            entry->subscriber(**m_state);
    }
}

AppStoreSubscription AppStore::subscribe(std::function<void(const AppState &state)> subscriber)
{
    auto entry = std::make_shared<AppStoreSubscription::Entry>();
    entry->subscriber = std::move(subscriber);
    m_registry->entries.push_back(entry);
    return AppStoreSubscription(m_registry, entry);
}

AppStoreSubscription::AppStoreSubscription(std::weak_ptr<void> registry, std::shared_ptr<Entry> entry)
    : m_registry(std::move(registry))
    , m_entry(std::move(entry))
{
}

AppStoreSubscription::AppStoreSubscription(AppStoreSubscription &&other) noexcept
    : m_registry(std::move(other.m_registry))
    , m_entry(std::move(other.m_entry))
{
}

AppStoreSubscription &AppStoreSubscription::operator=(AppStoreSubscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_registry = std::move(other.m_registry);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

void AppStoreSubscription::cancel()
{
    if (!m_entry)
        return;
    m_entry->active = false;
    if (const auto registry = std::static_pointer_cast<AppStore::Registry>(m_registry.lock()))
        std::erase(registry->entries, m_entry);
    m_entry.reset();
    m_registry.reset();
}

bool AppStoreSubscription::isActive() const
{
    return m_entry && m_entry->active && !m_registry.expired();
}

} // namespace ferrow
