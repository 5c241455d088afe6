#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace ferrow {

// Runs the program's main loop and answers its exit code. An exception that escapes the loop
// is reported before the program goes down — its text and the call stack, to the system log and,
// flushed at once, to the program's log at error level — and then thrown on.
int runApplicationMain(const std::function<int()> &mainLoop);

// The application's event loop until it quits, then the work its termination queued (cancelled
// requests, deferred deletions) while the application object still exists, then every log line
// written out. Answers the loop's exit code.
int runEventLoop();

// The report of runApplicationMain for one escaped exception; answers the text it wrote.
QString reportEscapedException(const std::exception_ptr &exception);

} // namespace ferrow
