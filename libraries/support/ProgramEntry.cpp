/*
 * Frames the run of a Qt program. runApplicationMain() calls the loop it is given and reports
 * whatever escapes it, and runEventLoop() runs the event loop and then works off what is still
 * queued. Both flush the log at their end, so that the last lines are not lost with the process.
 */
#include "support/ProgramEntry.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QEvent>

#include <execinfo.h>
#include <syslog.h>

#include <cstdlib>
#include <memory>

namespace ferrow {

namespace {

QString callStackSymbols()
{
    void *frames[128];
    const int count = ::backtrace(frames, int(std::size(frames)));
    // The array and its strings are one allocated block, so a single free() releases both. It is
    // null when the allocation failed, which the loop below tests.
    std::unique_ptr<char *, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    QString text;
    for (int i = 0; symbols && i < count; ++i)
        text += QString::fromLocal8Bit(symbols.get()[i]) + QLatin1Char('\n');
    return text;
}

QString exceptionText(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace

QString reportEscapedException(const std::exception_ptr &exception)
{
    const QString text = exceptionText(exception) + QLatin1Char('\n') + callStackSymbols();
    ::syslog(LOG_ERR, "%s", text.toLocal8Bit().constData());
    LOG_ERROR(text);
    log::flushAll();
    return text;
}

int runApplicationMain(const std::function<int()> &mainLoop)
{
    try {
        return mainLoop();
    } catch (...) {
        reportEscapedException(std::current_exception());
        throw;
    }
}

int runEventLoop()
{
    const int status = QCoreApplication::exec();
    QCoreApplication::sendPostedEvents();
    // Deferred deletions are asked for by type, and last, since the events sent before may have
    // called deleteLater() themselves.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    log::flushAll();
    return status;
}

} // namespace ferrow
