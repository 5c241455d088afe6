#pragma once

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// Finds processes by their command line and waits for them to end, without a shell and
// without holding up the event loop: the process table is read directly, and the wait is a
// bounded retry on timers.
class ProcessUtility : public std::enable_shared_from_this<ProcessUtility>
{
public:
    static constexpr int MaxTries = 30;
    static constexpr double DelaySeconds = 2.0;

    // Error domain and the one code of a wait's tries.
    static const QString TerminationErrorDomain;
    enum class TerminationError : int { stillRunning = 1 };

    // `procRoot` is the process table's folder ("/proc"); tests give their own clock and delay.
    static std::shared_ptr<ProcessUtility> create(std::shared_ptr<Clock> clock = Clock::shared(),
                                                  double delaySeconds = DelaySeconds,
                                                  QString procRoot = QStringLiteral("/proc"));

    // The identifiers of every other process whose command line contains `path`, one per line
    // with a final line break; none when there is none (or `path` is empty).
    std::optional<QString> findProcessID(const QString &path) const;

    // Probes at once, then every delay, at most MaxTries times: `completion` gets true as soon
    // as no such process is found, false after the last try found one. It runs on the calling
    // thread's side of the retry (the main thread when started there). The object stays alive
    // until the completion has run.
    void waitUntilExit(const QString &path, std::function<void(bool)> completion);

private:
    ProcessUtility(std::shared_ptr<Clock> clock, double delaySeconds, QString procRoot);

    std::shared_ptr<Clock> m_clock;
    double m_delaySeconds;
    QString m_procRoot;
};

} // namespace ferrow
