#include "application/AppDelegate.h"
#include "support/ProgramEntry.h"
#include "core/Dispatch.h"
#include "core/SingleInstance.h"

#include "core/UrlArguments.h"
#include "ui/KeychainPrompts.h"
#include "ui/ProgramIdentity.h"
#include "ui/SessionEnd.h"

#include <QApplication>
#include <QPointer>
#include <QSessionManager>
#include <QUrl>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ferrow::ProgramIdentity{QStringLiteral("FerrowOSX"), QStringLiteral("com.brindlecove.FerrowOSX"),
                            QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral(":/program-icon")}
        .apply(app);
    // The name users see, as the desktop entry spells it (the application menu, the menu window,
    // the tray icon, alert titles).
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Ferrow"));
    // A dock application: it keeps running with no window open (signed in without a window,
    // between closing one window and showing the next).
    app.setQuitOnLastWindowClosed(false);
    // A locked keyring's dialog could not be answered while a menu of the program is open.
    ferrow::keepKeychainPromptsAnswerable();

    const QStringList urls = ferrow::urlArguments(app.arguments());
    ferrow::SingleInstance instance(QStringLiteral("FerrowOSX"));
    if (instance.start(urls) == ferrow::SingleInstance::Role::Secondary)
        return 0; // the running program has the URLs now

    return ferrow::runApplicationMain([&] {
        ferrow::AppDelegate delegate(ferrow::AppServices::standard());
        if (!urls.isEmpty())
            delegate.applicationOpenURLs(ferrow::toUrls(urls));
        QObject::connect(&instance, &ferrow::SingleInstance::argumentsReceived, &delegate,
                         [&delegate](const QStringList &arguments) {
                             const QList<QUrl> received = ferrow::toUrls(arguments);
                             if (received.isEmpty())
                                 delegate.applicationShouldHandleReopen(false);
                             else
                                 delegate.applicationOpenURLs(received);
                         });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                         [&delegate] { delegate.applicationWillTerminate(); });
        // The session manager's warning that the session may end: what a quit would write is
        // written now, since the end may come without one.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                         [&delegate](QSessionManager &) { delegate.commitData(); });
        // The session's end (a signal, the session manager, the display going away) quits as
        // the Quit menu item does, without asking: the termination steps, then the end,
        // whatever window is open.
        ferrow::onSessionEnd(app, [delegate = QPointer<ferrow::AppDelegate>(&delegate)] {
            if (delegate)
                delegate->terminate();
            else
                QCoreApplication::exit(0);
        });
        ferrow::dispatchMain([&delegate] { delegate.applicationDidFinishLaunching(); });
        return ferrow::runEventLoop();
    });
}
