#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <ostream>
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

// Runs the event loop until `done` answers true or `timeout` passes; answers `done()`. The
// default is only the bound of a test that fails: generous, since a machine busy with a build
// (or two cores running the whole suite) can take many times longer than a quiet one.
[[nodiscard]] bool waitUntil(const std::function<bool()> &done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop for `duration`, processing timers and queued calls. A fixed wait: only for
// proving that something does NOT happen within a grace period, where nothing can be awaited.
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
    [[nodiscard]] bool waitForCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitUntil([this, count] { return m_count >= count; }, timeout);
    }
    // Runs the event loop until the signal has come at least once; answers whether it has.
    [[nodiscard]] bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitForCount(1, timeout);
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
