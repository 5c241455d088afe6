// FerrowFinderSync: the service's commands in the file managers' context menus. The file
// managers run it once per command (see FinderSyncProgram); FerrowOSX runs "install" at start.

#include "finder/ActionFileInstaller.h"
#include "finder/FinderSync.h"
#include "finder/FinderSyncProgram.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/LogDestinations.h"
#include "core/Paths.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Long enough for the notification service to take a notice sent just before the end.
constexpr int NoticeGraceMs = 2000;

void print(std::FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv)
{
    // The raw bytes first: QCoreApplication would decode them with the locale's codec.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowFinderSync"));
    const auto logging = ferrow::log::startUpLogging(QStringLiteral("FerrowFinderSync"));
    LOG_INFO(QStringLiteral("[FinderSync] Launched from %1 (version %2)")
                 .arg(QCoreApplication::applicationFilePath(), QStringLiteral(FERROW_VERSION)));

    ferrow::FinderSync sync;
    ferrow::ActionFileInstaller installer(QCoreApplication::applicationFilePath(), ferrow::Paths::dataHome(),
                                         ferrow::Paths::configHome(), sync.strings());
    ferrow::FinderSyncProgram program(
        sync, installer, [](const QString &line) { print(stdout, line); },
        [](const QString &line) { print(stderr, line); });

    int status = 0;
    bool finished = false;
    ferrow::dispatchMain([&] {
        program.start(arguments, [&](int result) {
            status = result;
            finished = true;
            ferrow::dispatchMainAfter(sync.deliveredNotice() ? NoticeGraceMs : 0, [] { QCoreApplication::quit(); });
        });
    });
    app.exec();
    return finished ? status : 1;
}
