#include "Retry.h"

#include "core/Dispatch.h"
#include "core/SerialQueue.h"

#include <cmath>

namespace ferrow {

Retry::Strategy Retry::Strategy::delay(double seconds)
{
    Strategy s;
    s.m_kind = Kind::Delay;
    s.m_seconds = seconds;
    return s;
}

Retry::Strategy Retry::Strategy::custom(CustomDelay next)
{
    Strategy s;
    s.m_kind = Kind::Custom;
    s.m_custom = std::move(next);
    return s;
}

Retry::Strategy Retry::Strategy::immediate()
{
    return Strategy();
}

Retry::Retry(qint64 maxCount, Strategy strategy, Closure closure, std::shared_ptr<Clock> clock)
    : m_closure(std::move(closure))
    , m_maxCount(maxCount)
    , m_strategy(std::move(strategy))
    , m_clock(std::move(clock))
{
    if (!isMainThread())
        m_operatingQueue = std::make_shared<SerialQueue>(QString::fromLatin1(QueueLabel));
}

std::shared_ptr<Retry> Retry::create(qint64 maxCount, Strategy strategy, Closure closure, std::shared_ptr<Clock> clock)
{
    std::shared_ptr<Retry> retry(new Retry(maxCount, std::move(strategy), std::move(closure), std::move(clock)));
    retry->attempt();
    return retry;
}

Retry::~Retry()
{
    m_timer.reset();
    // The last reference often goes with the last block run on the queue itself, and a queue
    // cannot stop its own thread: let another thread wind it down.
    if (m_operatingQueue && m_operatingQueue->isCurrent())
        dispatchBackground([queue = std::move(m_operatingQueue)]() mutable { queue.reset(); });
}

void Retry::attempt()
{
    const std::optional<Error> error = m_closure();
    if (!error) {
        finish();
        return;
    }
    if (m_currentRepeat + 1 >= m_maxCount) {
        fail(*error);
        return;
    }
    double seconds = 0.0;
    switch (m_strategy.m_kind) {
    case Strategy::Kind::Delay:
        seconds = m_strategy.m_seconds;
        break;
    case Strategy::Kind::Immediate:
        break;
    case Strategy::Kind::Custom: {
        const std::optional<double> next = m_strategy.m_custom(m_currentRepeat, m_lastDelay);
        if (!next) {
            fail(*error);
            return;
        }
        m_lastDelay = next;
        seconds = *next;
        break;
    }
    }
    scheduleNextAttempt(seconds);
}

void Retry::fail(const Error &error)
{
    m_lastError = error;
    if (m_errorHandler)
        m_errorHandler(error);
    finish();
}

void Retry::finish()
{
    if (m_deferHandler)
        m_deferHandler();
    m_done = true;
    // Nothing runs again: let go of whatever the operation and handlers hold.
    m_closure = nullptr;
    m_errorHandler = nullptr;
    m_deferHandler = nullptr;
}

void Retry::scheduleNextAttempt(double seconds)
{
    const auto delay = std::chrono::milliseconds(
        std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds * 1000.0)) : 0);
    auto self = shared_from_this();
    // The timer may fire on another thread (a test clock fires on the thread that moves it);
    // the attempt always runs in the object's context, and later than the timer's own callback
    // so that the timer can be released there.
    auto fire = [self] {
        self->post([self] {
            self->m_timer.reset();
            ++self->m_currentRepeat;
            self->attempt();
        });
    };
    if (m_operatingQueue) {
        // Timers fire on the thread that made them, so make it on the queue.
        m_operatingQueue->async([self, delay, fire] { self->m_timer = self->m_clock->singleShot(delay, fire); });
    } else {
        m_timer = m_clock->singleShot(delay, fire);
    }
}

void Retry::post(std::function<void()> fn)
{
    if (m_operatingQueue)
        m_operatingQueue->async(std::move(fn));
    else
        dispatchMain(std::move(fn));
}

void Retry::inContext(std::function<void()> fn)
{
    if (!m_operatingQueue && isMainThread())
        fn();
    else
        post(std::move(fn));
}

std::shared_ptr<Retry> Retry::finalCatch(ErrorHandler handler)
{
    auto self = shared_from_this();
    auto decide = [self, handler = std::move(handler)]() mutable {
        if (!self->m_done)
            self->m_errorHandler = std::move(handler);
        else if (self->m_lastError)
            handler(*self->m_lastError);
    };
    inContext(std::move(decide));
    return self;
}

std::shared_ptr<Retry> Retry::finally(DeferHandler handler)
{
    auto self = shared_from_this();
    auto decide = [self, handler = std::move(handler)]() mutable {
        if (!self->m_done)
            self->m_deferHandler = std::move(handler);
        else
            handler();
    };
    inContext(std::move(decide));
    return self;
}

} // namespace ferrow
