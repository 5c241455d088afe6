/*
 * Holds the waits of the tests and their helpers for files, widgets and permissions. The waits for
 * a condition all end in the waitUntil() that takes a Deadline: it alternates between asking the
 * condition and running the event loop, and has the deadline report when it gives up.
 * waitWhileMoving() uses the same loop but renews the deadline from inside the condition. The
 * folder helpers read environment variables, so these must be set before the first call.
 */
#include "TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace ferrow::test {

namespace {

using Clock = std::chrono::steady_clock;

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000, 'f', 1) + QStringLiteral(" s");
}

} // namespace

Deadline::Deadline(std::chrono::milliseconds bound)
    : Deadline(bound, std::chrono::milliseconds::max())
{
}

// `atMost` is not scaled: at a time scale of 3, a bound of 10 s becomes 30 s, and an `atMost` of
// 15 s cuts it to 15 s.
Deadline::Deadline(std::chrono::milliseconds bound, std::chrono::milliseconds atMost)
    : m_start(Clock::now())
    , m_bound(std::min(scaled(bound), atMost))
{
    m_end = m_start + m_bound;
    // A bound longer than the moving ceiling raises the hard end to its own end, so the ceiling
    // never shortens the first run of the bound.
    m_hardEnd = std::max(m_end, m_start + std::chrono::milliseconds(MovingCeiling) * BuildSlowness);
}

bool Deadline::passed() const
{
    return Clock::now() >= m_end;
}

std::chrono::milliseconds Deadline::left() const
{
    // Rounds down to whole milliseconds, so this can be 0 shortly before passed() turns true.
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(m_end - Clock::now()));
}

std::chrono::milliseconds Deadline::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
}

void Deadline::moved(const QString &progress)
{
    // The stored progress starts empty, so a first empty text does not count as movement, while a
    // first non-empty one does.
    if (progress == m_progress)
        return;
    m_progress = progress;
    m_renewed = true;
    // The bound runs again from now, not from the old end. With a bound of 30 s and a hard end at
    // 300 s, progress at 290 s moves the end to 300 s, not 320 s.
    m_end = std::min(Clock::now() + m_bound, m_hardEnd);
}

void Deadline::reportGivingUp(const std::source_location &where) const
{
    const QString scale = QStringLiteral("time scale %1").arg(timeScale());
    QString message;
    if (m_renewed) {
        // The texts go into one arg() call, so that a "%1" inside the progress text is not taken
        // for a placeholder.
        message = QStringLiteral("%1:%2: the wait gave up after %3: %4")
                      .arg(QString::fromUtf8(where.file_name()))
                      .arg(where.line())
                      .arg(seconds(elapsed()),
                           Clock::now() >= m_hardEnd ? QStringLiteral("it kept moving past its ceiling (%1)").arg(scale)
                                                     : QStringLiteral("nothing moved for %1 (%2), last at \"%3\"")
                                                           .arg(seconds(m_bound), scale, m_progress.left(200)));
    } else {
        message = QStringLiteral("%1:%2: the wait gave up after %3 (its bound, %4)")
                      .arg(QString::fromUtf8(where.file_name()))
                      .arg(where.line())
                      .arg(seconds(elapsed()), scale);
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout, std::source_location where)
{
    Deadline deadline(timeout);
    return waitUntil(done, deadline, where);
}

bool waitUntil(const std::function<bool()> &done, const Deadline &deadline, std::source_location where)
{
    while (!done()) {
        if (deadline.passed()) {
            // Asked once more, since the condition may have come true between the loop's check and
            // the deadline's. `done` must therefore bear being called repeatedly, also after the
            // time has run out.
            if (done())
                return true;
            deadline.reportGivingUp(where);
            return false;
        }
        // Returns early when no events are pending; the short sleep then keeps the loop from
        // taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool waitWhileMoving(const std::function<bool()> &done, const std::function<QString()> &progress,
                     std::chrono::milliseconds stall, std::source_location where)
{
    Deadline deadline(stall);
    return waitUntil(
        [&] {
            if (done())
                return true;
            // Runs before the loop looks at the same deadline, so progress found after this
            // process was held up for longer than `stall` still renews the wait, up to the hard
            // end.
            deadline.moved(progress());
            return false;
        },
        deadline, where);
}

void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QString scratchDir(const QString &name)
{
    // Test cases run as separate processes side by side: each process gets its own scratch
    // folders (inside its private folder, removed when it ends), so two cases that pick the same
    // name never wipe each other's files.
    QString base = qEnvironmentVariable("FERROW_TEST_PRIVATE_DIR");
    // Without a private folder, the build folder and then the working folder serve; there,
    // processes using the same name share one folder.
    if (base.isEmpty())
        base = qEnvironmentVariable("FERROW_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString path = base + QStringLiteral("/scratch/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Text ending in a line break splits into one empty piece too many: "a\nb\n" gives "a", "b"
    // and "". Only that piece goes, so a blank line before it stays, and an empty file gives no
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString sourcePath(const QString &relative)
{
    QString base = qEnvironmentVariable("FERROW_SOURCE_DIR");
    if (base.isEmpty())
        base = QStringLiteral(FERROW_TEST_SOURCE_DIR);
    return base + QLatin1Char('/') + relative;
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // grab() paints the widget into a pixmap itself, so it need not be shown on a screen.
    widget->grab().save(path);
    return path;
}

QMessageBox *visibleMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QStringList entriesOpenToOthers(const QString &root)
{
    QStringList open;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        // Entries that vanished since the listing are passed over. So are links, whose own mode on
        // Linux is 0777 and says nothing about access to the target.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        // 077 selects the bits of group and others: 0644 leaves 044 and is listed as "0644", while
        // 0700 leaves 0 and is not. The printed mode includes the set-id and sticky bits.
        if ((status.st_mode & 077) != 0)
            open << QStringLiteral("%1 %2").arg(path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return open;
}

bool missingToolFails()
{
    // Only the exact text "true" counts; CI=1 still lets tests skip.
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace ferrow::test
