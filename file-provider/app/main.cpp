// FerrowFileProvider: the service's projects and folders as the items of a provider domain, for
// the separate sync application and the desktop. See app/ProviderCommand.h for the commands.

#include "app/ClipboardOwner.h"
#include "app/ProviderCommand.h"
#include "app/ProviderProgram.h"
#include "extension/Extension.h"
#include "fileprovider/Task.h"

#include "core/Dispatch.h"
#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/LogDestinations.h"
#include "core/TerminationSignals.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// How long the program's end waits for the tasks still running.
constexpr std::chrono::seconds TasksEndGrace{5};

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv)
{
    using ferrow::provider::ClipboardOwner;
    if (argc == 2 && qstrcmp(argv[1], ClipboardOwner::Command) == 0)
        return ClipboardOwner::run(argc, argv);

    ferrow::fileprovider::Task::limitHeapArenas();
    // No display: the service and its mounts outlive the desktop session's display. The web
    // addresses the copy actions put on the clipboard go through a program of their own; with
    // no display in the session those actions are unsupported.
    QCoreApplication app(argc, argv);
    if (ClipboardOwner::isAvailable())
        ferrow::fileprovider::Pasteboard::setShared(std::make_shared<ClipboardOwner>());
    QCoreApplication::setApplicationName(QStringLiteral("FerrowFileProvider"));

    const auto command = ferrow::provider::ProviderCommand::parse(app.arguments().mid(1));
    if (!command) {
        writeLine(stderr, command.error().localizedDescription().trimmed());
        return 2;
    }

    ferrow::log::startUpLogging(QStringLiteral("FerrowFileProvider"), {},
                                command->debug ? ferrow::log::LevelDebug : ferrow::log::LevelInfo);
    LOG_INFO(QStringLiteral("[FerrowFileProvider] start: %1 %2").arg(app.arguments().value(1), command->domain));
    // The notifications of the suite arrive on this (the main) thread.
    ferrow::DistributedNotificationCenter::defaultCenter();

    ferrow::provider::ProviderProgram program(
        *command, ferrow::provider::Extension::makeExtension,
        {[](const QString &line) { writeLine(stdout, line); }, [](const QString &line) { writeLine(stderr, line); }});
    // SIGTERM and SIGINT cancel the request in flight; a service leaves the bus in order.
    ferrow::onTerminationSignals(app, [&program] { program.cancel(); });
    ferrow::dispatchMain([&program] { program.start([](int status) { QCoreApplication::exit(status); }); });
    const int status = app.exec();
    // A task may still be running: the answer to a notice that also ended the program (a coming
    // software update removes the domain while the mount ends), or a request being cancelled. The
    // process's shared state (the domains, the caches, the session) must not be torn down under
    // it, so the end waits for the tasks; one that does not end in time is left to the process's
    // end, which then skips tearing down what it may still use.
    const bool settled = ferrow::fileprovider::Task::waitUntilNoneRunning(TasksEndGrace);
    if (!settled)
        LOG_WARN(QStringLiteral("[FerrowFileProvider] %1 task(s) still running at the end").arg(ferrow::fileprovider::Task::running()));
    ferrow::log::flushAll();
    if (!settled) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
