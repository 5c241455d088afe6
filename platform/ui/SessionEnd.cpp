#include "SessionEnd.h"

#include "core/TerminationSignals.h"

#include <QGuiApplication>
#include <QThread>

#include <X11/ICE/ICElib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>

namespace ferrow {

namespace {

std::function<void()> g_displayLoss;
std::atomic<bool> g_displayLossHandled{false};
std::function<void()> g_sessionManagerLoss;
bool g_sessionManagerLossHandled = false;
QtMessageHandler g_previousHandler = nullptr;

// Whether the X server connection of the application broke; false on any other platform.
bool displayConnectionBroke()
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    return connection && xcb_connection_has_error(connection) != 0;
}

// Qt says "The X11 connection broke" before it ends the process; any warning or worse on the
// main thread while the connection is broken is taken as that moment.
void watchMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    if (type == QtDebugMsg || type == QtInfoMsg || !g_displayLoss || !QCoreApplication::instance()
        || QThread::currentThread() != QCoreApplication::instance()->thread() || !displayConnectionBroke()
        || g_displayLossHandled.exchange(true))
        return;
    g_displayLoss();
}

// libICE's answer to a broken connection (the session manager ended, or crashed, while the
// program runs): its default prints a line and ends the process with exit(1), from inside the
// event loop, so that nothing queued runs any more. Qt's session management reads the
// connection on the main thread. The handler runs instead; once it returns, libICE reports the
// error to Qt, which leaves the connection alone, and the run ends as the handler had it end.
void sessionManagerGone(IceConn)
{
    if (g_sessionManagerLossHandled || !g_sessionManagerLoss)
        return;
    g_sessionManagerLossHandled = true;
    g_sessionManagerLoss();
}

class QuitEventFilter : public QObject
{
public:
    QuitEventFilter(std::function<void()> handler, QObject *parent)
        : QObject(parent)
        , m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return false;
        m_handler();
        return true;
    }

private:
    std::function<void()> m_handler;
};

} // namespace

void onDisplayLoss(std::function<void()> handler)
{
    if (g_displayLoss)
        return;
    g_displayLoss = std::move(handler);
    g_previousHandler = qInstallMessageHandler(watchMessages);
    // libxcb writes to the server with plain writev: a write after the server has gone, before
    // the reading thread has seen the end, would raise SIGPIPE and end the program there, with
    // no shutdown. Ignored, as Qt's own sockets ignore it, the write fails and the connection
    // is marked broken. QProcess gives its children the default back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void onSessionEnd(QGuiApplication &app, std::function<void()> handler)
{
    onTerminationSignals(app, handler);
    app.installEventFilter(new QuitEventFilter(handler, &app));
    if (!g_sessionManagerLoss) {
        g_sessionManagerLoss = handler;
        IceSetIOErrorHandler(sessionManagerGone);
    }
    onDisplayLoss(std::move(handler));
}

} // namespace ferrow
