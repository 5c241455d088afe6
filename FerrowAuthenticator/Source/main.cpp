// FerrowAuthenticator: the device-authorization helper. Started by the desktop for a
// "ferrow-authenticator:" link (or by a later start handing it one), it signs the user in for the
// link's host, registers this computer, waits for its approval and hands out the one-time
// device-authorization URL. It keeps running in the status area until it is told to quit.

#include "AppDelegate.h"
#include "Logger.h"
#include "ProgramWindows.h"

#include "support/ProgramEntry.h"
#include "support/ui/WindowPlacement.h"

#include "core/Dispatch.h"
#include "core/SingleInstance.h"
#include "core/TerminationSignals.h"
#include "core/UrlArguments.h"
#include "ui/KeychainPrompts.h"
#include "ui/ProgramIdentity.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The helper's windows carry the suite's icon.
    ferrow::ProgramIdentity{QStringLiteral("FerrowAuthenticator"), QStringLiteral("com.brindlecove.FerrowAuthenticator"),
                            QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral(":/program-icon")}
        .apply(app);
    QCoreApplication::setApplicationVersion(QStringLiteral(FERROW_VERSION));
    // The name users see, as its menus and desktop entry spell it (alert titles, its menu).
    QGuiApplication::setApplicationDisplayName(QStringLiteral("FERROW Authenticator"));
    // A status-area program: closing its window does not end it.
    app.setQuitOnLastWindowClosed(false);
    // A locked keyring's dialog could not be answered while a menu of the program is open.
    ferrow::keepKeychainPromptsAnswerable();
    // Its window is opened from FerrowOSX's sign-in window, which stands centred: not over it.
    ferrow::setWindowCascadeStart(1);

    const QStringList urls = ferrow::urlArguments(app.arguments());
    ferrow::SingleInstance instance(QStringLiteral("FerrowAuthenticator"));
    if (instance.start(urls) == ferrow::SingleInstance::Role::Secondary)
        return 0; // the running helper has the URL now

    using namespace ferrow::authenticator;
    Logger::startUp();
    return ferrow::runApplicationMain([&] {
        AppDelegate delegate(standardOptions());
        // Kept until launching has finished.
        if (!urls.isEmpty())
            delegate.applicationOpenURLs(ferrow::toUrls(urls));
        QObject::connect(&instance, &ferrow::SingleInstance::argumentsReceived, &delegate,
                         [&delegate](const QStringList &arguments) {
                             const QList<QUrl> received = ferrow::toUrls(arguments);
                             if (received.isEmpty())
                                 delegate.openMainWindow(); // started again without a link
                             else
                                 delegate.applicationOpenURLs(received);
                         });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                         [&delegate] { delegate.applicationWillTerminate(); });
        ferrow::quitOnTerminationSignals(app);
        ferrow::dispatchMain([&delegate] { delegate.applicationDidFinishLaunching(); });
        return ferrow::runEventLoop();
    });
}
