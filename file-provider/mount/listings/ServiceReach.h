#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider::mount {

// Whether the service answers, as the mount's requests find it. A request that got no answer
// after all its tries (MountErrors' isOutage) puts the mount out of reach: from then on what it
// knows answers at once (the folders it listed, the files it holds), and what it does not know
// waits for one request of its own that goes once, without tries again (a probe): shared by all
// that wait meanwhile, and over at once when the service refuses connections or answers that it
// is unavailable. Any request answered brings the mount back. While out, answers from what is
// known ask for a probe too, no sooner than ProbeEvery after the last one ended, so that the
// mount finds the service back by itself.
//
// A service that takes connections and answers nothing (stopped, or behind a network that drops
// what it sends) would hold each try of a request for the whole transfer time-out. So a request
// that goes QuietAfter unanswered asks for a probe as well, which waits SilentAfter at most for a
// byte of its answer: unanswered, with nothing else heard of the service since it went, it puts
// the mount out of reach as a failed request does. Meanwhile what the mount knows answers once
// the probe went QuietAfter unanswered (probingSince()) with nothing heard meanwhile; a request
// that gets its answer later is still waited for where nothing else can answer. Thread-safe;
// its lock is taken alone.
class ServiceReach
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds ProbeEvery{2};
    static constexpr std::chrono::seconds QuietAfter{1};
    static constexpr std::chrono::seconds SilentAfter{5};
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

    // What a caller of startProbe() does next.
    enum class Probe {
        send,   // send a probe, and call probed() once it ended, whatever the answer
        joined, // nothing: the probe under way tells the waiter (without one: none is due)
        out,    // tell the waiter at once that the service is out: a probe found it silent just now
    };
    struct Started
    {
        Probe probe = Probe::joined;
        // When the probe the waiter waits for went (or goes); none sent when joined without one.
        Clock::time_point sent;
    };
    // A probe for `waiter`, when given: the one under way, else a new one, unless the last one
    // ended silent (no answer within SilentAfter) less than ProbeEvery ago and the service is
    // still out: its word stands, rather than another wait of seconds.
    // Without a waiter, a new probe only when none is under way and the last ended ProbeEvery ago.
    Started startProbe(Clock::time_point now, Waiter waiter = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (m_probing) {
            if (waiter)
                m_waiting.push_back(std::move(waiter));
            return {Probe::joined, m_sent};
        }
        if (now - m_probed < ProbeEvery) {
            if (!waiter)
                return {Probe::joined, m_sent};
            if (m_out && m_silent)
                return {Probe::out, m_sent};
        }
        if (waiter)
            m_waiting.push_back(std::move(waiter));
        m_probing = true;
        m_sent = now;
        return {Probe::send, now};
    }
    // When the probe under way went, if it went QuietAfter before `now` or earlier: unless the
    // service answered something since, it has been quiet that long.
    std::optional<Clock::time_point> probingSince(Clock::time_point now) const
    {
        std::lock_guard lock(m_mutex);
        if (!m_probing || now - m_sent < QuietAfter)
            return std::nullopt;
        return m_sent;
    }
    // The probe ended at `now`, answered or not (`silent`: nothing came within SilentAfter):
    // those who waited for it, to be told.
    std::vector<Waiter> probed(Clock::time_point now, bool silent)
    {
        std::lock_guard lock(m_mutex);
        m_probing = false;
        m_probed = now;
        m_silent = silent;
        return std::exchange(m_waiting, {});
    }

private:
    mutable std::mutex m_mutex;
    bool m_out = false;
    bool m_probing = false;
    bool m_silent = false; // the last probe got nothing within SilentAfter
    Clock::time_point m_sent;   // when the last probe went
    Clock::time_point m_probed; // when the last probe ended
    std::vector<Waiter> m_waiting;
};

} // namespace ferrow::provider::mount
