#pragma once

#include "vorta/infra/RepeatingTimer.h"
#include "vorta/model/VORTAContext.h"

#include "core/Clock.h"

#include <memory>
#include <optional>

namespace ferrow {

class AppStore;
class VORTAClientAPI;
struct VORTATransportInfo;

// Asks the gateway for one transport's record at a fixed interval and dispatches each answer into
// the store: a record by its own direction (upload or download), a failure to both. One request
// at a time; ticks and answers run on the main thread.
//
// Each start begins a new generation: an answer to a request of an earlier start is dropped, so
// a slow answer about the previous transport can never reach the new one; an answer that comes
// while the monitor is stopped is dropped too.
class VORTATransportMonitor : public std::enable_shared_from_this<VORTATransportMonitor>
{
public:
    enum class State { pending, loading };

    static std::shared_ptr<VORTATransportMonitor> create(qint64 intervalSeconds, std::shared_ptr<VORTAClientAPI> client,
                                                         std::shared_ptr<Clock> clock);
    ~VORTATransportMonitor();
    VORTATransportMonitor(const VORTATransportMonitor &) = delete;
    VORTATransportMonitor &operator=(const VORTATransportMonitor &) = delete;

    // Where results go; none drops them (after logging).
    AppStore *appStore() const { return m_appStore; }
    void setAppStore(AppStore *store) { m_appStore = store; }

    qint64 transportID() const { return m_transportID; }
    const std::optional<VORTAContext> &context() const { return m_context; }
    State state() const { return m_state; }
    bool isPolling() const { return m_timer->state() == RepeatingTimer::State::resumed; }
    qint64 intervalSeconds() const { return m_timer->intervalSeconds(); }

    void start(qint64 transportID, const VORTAContext &context);
    void stop();
    // Stops only while the monitor watches `context`'s transfer (the same identifier); true when
    // it stopped.
    bool stop(const VORTAContext &context);

    // One polling step (the timer's).
    void getTransportInfo();

private:
    VORTATransportMonitor(qint64 intervalSeconds, std::shared_ptr<VORTAClientAPI> client, std::shared_ptr<Clock> clock);
    void log(const VORTATransportInfo &info) const;

    AppStore *m_appStore = nullptr;
    qint64 m_transportID = 0;
    std::optional<VORTAContext> m_context;
    std::unique_ptr<RepeatingTimer> m_timer;
    State m_state = State::pending;
    quint64 m_generation = 0;
    std::shared_ptr<VORTAClientAPI> m_client;
};

} // namespace ferrow
