#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace ferrow {

// A running timer made by a Clock. Destroying the handle stops the timer.
class Timer
{
public:
    virtual ~Timer() = default;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The source of the current time and of timers. Code that waits (refresh intervals, polling,
// back-off) takes a Clock so that tests can drive time by hand with ManualClock (in
// platform_testing) and run in milliseconds.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;

    // fn runs once after `delay`. With SystemClock it runs on the thread that made the timer,
    // which must run an event loop (the main thread or a SerialQueue).
    virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // fn runs every `interval` until the timer is stopped or destroyed.
    virtual std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> fn) = 0;

    // Blocks the calling thread for `duration` (ManualClock only moves its time forward).
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;

    // The process-wide clock: a SystemClock unless a test installed another one.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

// Wall-clock time and QTimer timers.
class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn) override;
    std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

} // namespace ferrow
