// FerrowUnarchiver: extracts the ".ferrowz" archives it is opened with, each into a folder
// beside it, and ends when its last window closes. Started without an archive it can take, it
// says why on the standard error and ends at once, without a window.

#include "AppDelegate.h"
#include "ArchiveExtraction.h"

#include "core/SingleInstance.h"
#include "ui/ProgramIdentity.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const char Usage[] = "Usage: FerrowUnarchiver [--] ARCHIVE.ferrowz...\n"
                     "Extracts each archive into a new folder beside it, named after the archive.\n";

void printError(const QString &message)
{
    std::fputs(qPrintable(QStringLiteral("FerrowUnarchiver: ") + message + QLatin1Char('\n')), stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // The command line is read before the window system is reached, so that "--help" and a
    // refusal need no display.
    QStringList paths;
    bool refused = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QFile::decodeName(argv[i]);
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            std::fputs(Usage, stdout);
            return 0;
        } else if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            printError(QStringLiteral("unknown option: ") + argument);
            std::fputs(Usage, stderr);
            return 2;
        } else if (!argument.endsWith(ArchiveExtraction::ext)) {
            // Only ".ferrowz" archives are taken (exact, case-sensitive suffix).
            printError(QStringLiteral("not a \"%1\" archive, left as it is: %2").arg(ArchiveExtraction::ext, argument));
            refused = true;
        } else {
            paths << QFileInfo(argument).absoluteFilePath();
        }
    }
    if (paths.isEmpty()) {
        if (!refused) {
            printError(QStringLiteral("no archive to extract"));
            std::fputs(Usage, stderr);
            return 2;
        }
        return 1;
    }

    QApplication app(argc, argv);
    ferrow::ProgramIdentity{QStringLiteral("FerrowUnarchiver"), QStringLiteral("com.brindlecove.FerrowUnarchiver"),
                            QStringLiteral("com.brindlecove.FerrowUnarchiver"), QStringLiteral(":/program-icon")}
        .apply(app);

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
