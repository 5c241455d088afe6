#pragma once

#include <functional>

class QGuiApplication;

namespace ferrow {

// The ways a desktop program's run ends with its session, each handed to `handler` on the main
// thread, so that the program's own shutdown runs however it goes:
// - SIGINT, SIGTERM and SIGHUP (TerminationSignals.h): a service manager, logind stopping the
//   session, the terminal or session leader going;
// - the session manager's end of the session, which Qt turns into a Quit event for the
//   application (it would close every window first and give up when one refuses): the handler
//   runs instead, and must end the run itself without QCoreApplication::quit();
// - the loss of the display: when the connection to the X server breaks (the server ended with
//   the session, or on its own), Qt's X11 platform warns and ends the process with exit(1) from
//   inside the event loop, so nothing queued runs any more. The warning reaches the handler
//   first, while everything still exists; the process ends when it returns.
// - the loss of the session manager: when its connection breaks (it ended, or crashed, before
//   the program), libICE would end the process with exit(1) from inside the event loop; the
//   handler runs instead, and must end the run itself.
// Call once, from the main thread, after the application object exists. The handler may be
// called more than once (a signal after the session manager's end): it runs the shutdown once.
void onSessionEnd(QGuiApplication &app, std::function<void()> handler);

// The display-loss part alone: `handler` runs once, on the main thread, when the display's
// connection broke, right before the platform ends the process.
void onDisplayLoss(std::function<void()> handler);

} // namespace ferrow
