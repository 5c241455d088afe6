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

    // The date and time of day, which the user or the network may set back or forward: for
    // what is shown or stored as a date, never for measuring how long something took.
    virtual QDateTime now() const = 0;
    // Time that only moves forward, at the pace of real time, whatever is done to the date:
    // every timeout, interval and duration is measured on it. Its zero means nothing.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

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

// Wall-clock time, the system's monotonic clock and QTimer timers (which run on it).
class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn) override;
    std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

} // namespace ferrow
