#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "TimeScale.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <source_location>
#include <string>

// Readable failure output for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE

class QMessageBox;
class QWidget;

namespace ferrow::test {

// A scaled bound that runs from its making, for waits that loop on their own (a socket read, a
// child process, a manual clock moved on between waits):
//     const test::Deadline deadline(10s);
//     while (!enough() && !deadline.passed()) ...
// `moved()` renews it while what is awaited moves on, so that the wait gives up only once that
// has stood still for the whole bound (within MovingCeiling).
class Deadline
{
public:
    explicit Deadline(std::chrono::milliseconds bound);
    // The same, never longer than `atMost`: for a wait whose length is part of what the test
    // shows (an answer that must come before a time-out of the code under test).
    Deadline(std::chrono::milliseconds bound, std::chrono::milliseconds atMost);

    bool passed() const;
    // What is left of it, never below zero.
    std::chrono::milliseconds left() const;
    int leftMs() const { return int(left().count()); }
    // The scaled bound.
    std::chrono::milliseconds bound() const { return m_bound; }
    // How long it has been running.
    std::chrono::milliseconds elapsed() const;
    // Starts the bound again when `progress` differs from what the last call was given.
    void moved(const QString &progress);
    // Prints, to standard error, that the wait at `where` gave up and after how long.
    void reportGivingUp(const std::source_location &where) const;

private:
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_end;
    std::chrono::steady_clock::time_point m_hardEnd;
    std::chrono::milliseconds m_bound;
    QString m_progress;
    bool m_renewed = false;
};

// Runs the event loop until `done` answers true or the scaled `timeout` passes; answers
// `done()`. When it gives up it says on standard error which wait it was and after how long.
// The default is generous, since it is only the bound of a test that fails.
[[nodiscard]] bool waitUntil(const std::function<bool()> &done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30),
                             std::source_location where = std::source_location::current());
// The same against a deadline made earlier (a wait in several parts shares one bound).
[[nodiscard]] bool waitUntil(const std::function<bool()> &done, const Deadline &deadline,
                             std::source_location where = std::source_location::current());
// Runs the event loop until `done` answers true, giving up only when `progress` (what the
// awaited work has got to: bytes, states, a count) has not changed for the scaled `stall`, or
// after MovingCeiling; answers `done()`.
[[nodiscard]] bool waitWhileMoving(const std::function<bool()> &done, const std::function<QString()> &progress,
                                   std::chrono::milliseconds stall = std::chrono::seconds(30),
                                   std::source_location where = std::source_location::current());

// Runs the event loop for `duration`, processing timers and queued calls. A fixed wait: only for
// proving that something does NOT happen within a grace period, where nothing can be awaited;
// not scaled, since nothing fails by it.
void spinFor(std::chrono::milliseconds duration);

// Counts the emissions of one signal from the moment it is made, so that one caused by the very
// next line is not missed:
//     SignalWatch finished(&job, &Job::finished);
//     job.start();
//     ASSERT_TRUE(finished.wait());
// A signal emitted on another thread is counted when it reaches the test's (main) thread.
class SignalWatch
{
public:
    template <typename Sender, typename Signal>
    SignalWatch(const Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_receiver, [this] { ++m_count; });
    }
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    // How many times the signal came since the watch was made.
    int count() const { return m_count; }
    // Runs the event loop until the signal has come `count` times in all (since the watch was
    // made) or `timeout` passes; answers whether it has.
    [[nodiscard]] bool waitForCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                    std::source_location where = std::source_location::current())
    {
        return waitUntil([this, count] { return m_count >= count; }, timeout, where);
    }
    // Runs the event loop until the signal has come at least once; answers whether it has.
    [[nodiscard]] bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                            std::source_location where = std::source_location::current())
    {
        return waitForCount(1, timeout, where);
    }

private:
    int m_count = 0;
    // Declared last: gone first, and the connection with it, before the count.
    QObject m_receiver;
};

// A fresh, empty folder private to this test process, removed and recreated on each call.
QString scratchDir(const QString &name);

// The lines of a text file (UTF-8) without the final line break; none when it cannot be read.
QStringList readLines(const QString &path);

// Path of a file in the source tree (FERROW_SOURCE_DIR is set by CTest).
QString sourcePath(const QString &relative);

// Saves the widget as it is drawn offscreen to $FERROW_BINARY_DIR/screenshots/<name>.png and
// answers the path.
QString saveScreenshot(QWidget *widget, const QString &name);

// The message box on screen (an alert, whatever it is parented to), or none.
QMessageBox *visibleMessageBox();

// Everything below `root` (not `root` itself, links not followed) that the group or others may
// use, as "<path> <octal mode>"; empty when all of it is the user's only.
QStringList entriesOpenToOthers(const QString &root);

// Whether a test that misses a tool or service of the test machine fails rather than skips:
// in CI (CI=true in the environment), where scripts/setup has installed every tool and
// scripts/with-test-session started the session's services, a missing one is a fault of the
// machine, not a case to leave out.
bool missingToolFails();

} // namespace ferrow::test

// Leaves the test out where `what` (a tool or service it needs, as the message says) is missing,
// and fails it in CI (missingToolFails). Returns from the calling function, as GTEST_SKIP does:
//     if (!xvfbInstalled())
//         FERROW_SKIP_OR_FAIL_WITHOUT("Xvfb is not installed");
#define FERROW_SKIP_OR_FAIL_WITHOUT(what)                                                               \
    do {                                                                                               \
        const std::string ferrowMissing_ = (what);                                                     \
        if (::ferrow::test::missingToolFails())                                                        \
            GTEST_FAIL() << ferrowMissing_ << " (CI=true: every tool of scripts/setup must be present)"; \
        else                                                                                           \
            GTEST_SKIP() << ferrowMissing_;                                                            \
    } while (false)
