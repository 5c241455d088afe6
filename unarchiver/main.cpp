// FerrowUnarchiver: extracts the ".ferrowz" archives it is opened with, each into a folder
// beside it, and ends when its last window closes.

#include "AppDelegate.h"

#include "core/SingleInstance.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowUnarchiver"));

    QStringList paths;
    for (const QString &argument : QCoreApplication::arguments().mid(1))
        paths << QFileInfo(argument).absoluteFilePath();

    // A file manager may hand over many archives at once: room for a long list of paths.
    ferrow::SingleInstance instance(QStringLiteral("FerrowUnarchiver"), {.maxMessageSize = 1024 * 1024, .maxArguments = 4096});
    if (instance.start(paths) == ferrow::SingleInstance::Role::Secondary)
        return 0; // the running extractor has the archives now

    AppDelegate delegate;
    QObject::connect(&instance, &ferrow::SingleInstance::argumentsReceived, &delegate, [&delegate](const QStringList &received) {
        for (const QString &path : received)
            delegate.openFile(path);
    });
    delegate.showInitialWindow();
    for (const QString &path : paths)
        delegate.openFile(path);
    return app.exec();
}
