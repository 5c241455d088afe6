#pragma once

#include <functional>

class QCoreApplication;

namespace ferrow {

// SIGINT, SIGTERM and SIGHUP (the end of the session that started the program) end the program
// through its event loop (QCoreApplication::quit), so that its termination runs its steps
// (aboutToQuit) instead of the process stopping where it is.
// Call once, from the main thread, after the application object exists.
void quitOnTerminationSignals(QCoreApplication &app);
// The same signals run `handler` on the main thread instead (a program that cancels its work
// first and ends when that is done).
void onTerminationSignals(QCoreApplication &app, std::function<void()> handler);

} // namespace ferrow
