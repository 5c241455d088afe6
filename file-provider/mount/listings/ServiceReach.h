#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace ferrow::provider::mount {

// Whether the service answers, as the mount's requests find it. A request that got no answer
// after all its tries (MountErrors' isOutage) puts the mount out of reach: from then on what it
// knows answers at once (the folders it listed, the files it holds), and what it does not know
// waits for one request of its own that goes once, without tries again (a probe): shared by all
// that wait meanwhile, and over at once when the service refuses connections or answers that it
// is unavailable. Any request answered brings the mount back. While out, answers from what is
// known ask for a probe too, no sooner than ProbeEvery after the last one ended, so that the
// mount finds the service back by itself. Thread-safe; its lock is taken alone.
class ServiceReach
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds ProbeEvery{2};
    // Told whether the service answered the probe.
    using Waiter = std::function<void(bool reached)>;

    bool isOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_out;
    }
    // A request found the service out of reach; true when it was not known to be out before.
    bool lost()
    {
        std::lock_guard lock(m_mutex);
        return !std::exchange(m_out, true);
    }
    // A request was answered; true when the service was known to be out.
    bool answered()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_out, false);
    }
    // Whether the caller sends a probe now: none is under way, and `waiter` (when given) waits
    // for it, or without one the last ended ProbeEvery ago. The caller calls probed() once it
    // ended, whatever the answer.
    bool startProbe(Clock::time_point now, Waiter waiter = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (waiter)
            m_waiting.push_back(std::move(waiter));
        else if (now - m_probed < ProbeEvery)
            return false;
        return !std::exchange(m_probing, true);
    }
    // The probe ended: those who waited for it, to be told.
    std::vector<Waiter> probed(Clock::time_point now)
    {
        std::lock_guard lock(m_mutex);
        m_probing = false;
        m_probed = now;
        return std::exchange(m_waiting, {});
    }

private:
    mutable std::mutex m_mutex;
    bool m_out = false;
    bool m_probing = false;
    Clock::time_point m_probed;
    std::vector<Waiter> m_waiting;
};

} // namespace ferrow::provider::mount
