// FerrowUnarchiver: extracts the ".ferrowz" archives it is opened with, each into a folder
// beside it, and ends when its last window closes.

#include "AppDelegate.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowUnarchiver"));

    QStringList paths;
    for (const QString &argument : QCoreApplication::arguments().mid(1))
        paths << QFileInfo(argument).absoluteFilePath();

    SingleInstance instance(SingleInstance::defaultName(QStringLiteral("FerrowUnarchiver")));
    if (instance.sendToRunning(paths))
        return 0;
    instance.listen();

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::pathsReceived, &delegate, [&delegate](const QStringList &received) {
        for (const QString &path : received)
            delegate.openFile(path);
    });
    delegate.showInitialWindow();
    for (const QString &path : paths)
        delegate.openFile(path);
    return app.exec();
}
