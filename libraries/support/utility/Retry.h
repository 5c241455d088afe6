#pragma once

#include "core/Clock.h"
#include "core/Error.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class SerialQueue;

// Runs an operation and, while it fails, runs it again after a delay chosen by a strategy, up
// to `maxCount` attempts in all (one attempt when maxCount is 1 or less). When the last allowed
// attempt fails, its error goes to the final-failure handler; earlier errors are dropped.
//
//   Retry::create(30, Retry::Strategy::delay(2.0), [] { return checkProcessGone(); })
//       ->finalCatch([](const Error &e) { ... });
//
// The first attempt runs on the caller's thread before create() returns. Started on the main
// thread, the later attempts run on the main thread too, after timer waits (the event loop keeps
// running; nothing sleeps). Started on any other thread, the later attempts and every handler
// registration run on the object's own serial queue "RetryQueue". Pending attempts hold the
// object, so the caller may drop its reference after registering its handlers.
class Retry : public std::enable_shared_from_this<Retry>
{
public:
    // One attempt: none on success, else the failure.
    using Closure = std::function<std::optional<Error>()>;
    using ErrorHandler = std::function<void(const Error &)>;
    using DeferHandler = std::function<void()>;
    // (attempt number, the delay this function returned last) -> the next delay in seconds;
    // none ends the sequence in failure.
    using CustomDelay = std::function<std::optional<double>(qint64 currentRepeat, std::optional<double> lastDelay)>;

    class Strategy
    {
    public:
        enum class Kind { Delay, Custom, Immediate };

        static Strategy delay(double seconds);
        static Strategy custom(CustomDelay next);
        static Strategy immediate();

        Kind kind() const { return m_kind; }

    private:
        friend class Retry;
        Kind m_kind = Kind::Immediate;
        double m_seconds = 0.0;
        CustomDelay m_custom;
    };

    static std::shared_ptr<Retry> create(qint64 maxCount, Strategy strategy, Closure closure,
                                         std::shared_ptr<Clock> clock = Clock::shared());
    ~Retry();
    Retry(const Retry &) = delete;
    Retry &operator=(const Retry &) = delete;

    // Registers the final-failure handler, replacing an earlier one. Registered after the
    // sequence ended in failure, it runs at once with the last error; after a success, never.
    std::shared_ptr<Retry> finalCatch(ErrorHandler handler);
    // Registers the end handler. Registered after the sequence ended (either way), it runs at
    // once.
    std::shared_ptr<Retry> finally(DeferHandler handler);

    static constexpr const char *QueueLabel = "RetryQueue";

private:
    Retry(qint64 maxCount, Strategy strategy, Closure closure, std::shared_ptr<Clock> clock);

    void attempt();
    void fail(const Error &error);
    void finish();
    void scheduleNextAttempt(double seconds);
    // Runs fn later where the object's state lives: on its queue, or on the main thread.
    void post(std::function<void()> fn);
    // The same, but at once when the caller is already there (main-thread mode only: on the
    // queue, registrations wait behind what is queued).
    void inContext(std::function<void()> fn);

    Closure m_closure;
    qint64 m_maxCount = 0;
    Strategy m_strategy;
    bool m_done = false;
    std::shared_ptr<SerialQueue> m_operatingQueue; // empty: the main-thread mode
    ErrorHandler m_errorHandler;
    qint64 m_currentRepeat = 0;
    std::optional<Error> m_lastError;
    std::optional<double> m_lastDelay;
    DeferHandler m_deferHandler;

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_timer;
};

} // namespace ferrow
