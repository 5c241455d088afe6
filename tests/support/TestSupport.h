#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <ostream>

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
bool waitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop for `duration`, processing timers and queued calls.
void spinFor(std::chrono::milliseconds duration);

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

} // namespace ferrow::test
