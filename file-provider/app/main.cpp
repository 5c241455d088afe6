// FerrowFileProvider: the service's projects and folders as the items of a provider domain, for
// the separate sync application and the desktop. See app/ProviderCommand.h for the commands.

#include "app/ClipboardOwner.h"
#include "app/ProviderCommand.h"
#include "app/ProviderProgram.h"
#include "extension/Extension.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/LogDestinations.h"
#include "core/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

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
    QTimer::singleShot(0, &app, [&program] { program.start([](int status) { QCoreApplication::exit(status); }); });
    const int status = app.exec();
    ferrow::log::flushAll();
    return status;
}
