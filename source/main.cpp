#include "application/AppDelegate.h"
#include "application/ProgramEntry.h"
#include "core/SingleInstance.h"

#include "core/Log.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The URLs among the program's arguments (the login item's and the file manager's launch
// URLs, links to the service); options and anything else are left out.
QStringList urlArguments(const QStringList &arguments)
{
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(argument);
    }
    return urls;
}

QList<QUrl> toUrls(const QStringList &texts)
{
    QList<QUrl> urls;
    for (const QString &text : texts) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

// SIGINT and SIGTERM end the run through the event loop, so that termination runs its steps.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowOSX"));
    // A dock application: it keeps running with no window open (signed in without a window,
    // between closing one window and showing the next).
    app.setQuitOnLastWindowClosed(false);

    const QStringList urls = urlArguments(app.arguments());
    ferrow::SingleInstance instance(QStringLiteral("FerrowOSX"));
    if (instance.start(urls) == ferrow::SingleInstance::Role::Secondary)
        return 0; // the running program has the URLs now

    return ferrow::runApplicationMain([&] {
        ferrow::AppDelegate delegate(ferrow::AppServices::standard());
        if (!urls.isEmpty())
            delegate.applicationOpenURLs(toUrls(urls));
        QObject::connect(&instance, &ferrow::SingleInstance::argumentsReceived, &delegate,
                         [&delegate](const QStringList &arguments) {
                             const QList<QUrl> received = toUrls(arguments);
                             if (received.isEmpty())
                                 delegate.applicationShouldHandleReopen(false);
                             else
                                 delegate.applicationOpenURLs(received);
                         });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                         [&delegate] { delegate.applicationWillTerminate(); });
        quitOnTerminationSignals(app);
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
        const int status = QApplication::exec();
        // Work queued by the termination (cancelled requests, deferred deletions) runs while the
        // application object still exists.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ferrow::log::flushAll();
        return status;
    });
}
