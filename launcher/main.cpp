// FerrowOSXLauncher: the main program's login item. Starts FerrowOSX through its URL when it is
// not running, then ends.

#include "AppDelegate.h"
#include "main-program/MainProgramProbe.h"

#include "core/Dispatch.h"
#include "core/UrlOpener.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowOSXLauncher"));

    LocalServerProbe probe;
    ferrow::XdgUrlOpener opener;
    AppDelegate delegate(probe, opener, [] { QCoreApplication::exit(0); });
    ferrow::dispatchMain([&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
