// FerrowFileProvider: the service's projects and folders as the items of a provider domain, for
// the separate sync application and the desktop. See app/ProviderCommand.h for the commands.

#include "app/GuiPasteboard.h"
#include "app/ProviderCommand.h"
#include "app/ProviderProgram.h"
#include "extension/Extension.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/LogDestinations.h"
#include "core/TerminationSignals.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The service puts web addresses on the clipboard, which needs a display; without one it runs
// on, and the copy actions are unsupported.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv)
{
    const bool serving = argc > 1 && std::any_of(argv + 1, argv + argc, [](const char *a) {
        return qstrcmp(a, "serve") == 0 || qstrcmp(a, "mount") == 0;
    });
    const bool display = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (serving && display)
        return std::make_unique<QGuiApplication>(argc, argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace

int main(int argc, char **argv)
{
    const auto application = makeApplication(argc, argv);
    QCoreApplication &app = *application;
    if (ferrow::provider::GuiPasteboard::isAvailable())
        ferrow::fileprovider::Pasteboard::setShared(std::make_shared<ferrow::provider::GuiPasteboard>());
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
