// ferrow-wormhole: the messages between FerrowOSX and its file-manager extension, read and sent
// from a terminal as the extension would, through the same channel.
//
//   ferrow-wormhole read settings              the last "settings" message FerrowOSX sent
//   ferrow-wormhole send-selection 2 a.txt     a command for the selected files
//   ferrow-wormhole listen target settings     each new message as it arrives (Ctrl-C ends)
//
// Warnings about what the channel refuses go to standard error.

#include "wormhole/FinderSyncChannel.h"
#include "wormhole/Wormhole.h"

#include "core/Log.h"
#include "core/LogFormatter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

using namespace ferrow;

int usage()
{
    std::fputs("usage: ferrow-wormhole read <identifier>\n"
               "       ferrow-wormhole send <identifier> <json>\n"
               "       ferrow-wormhole send-selection <command> [<path>...]   (paths default to the current folder)\n"
               "       ferrow-wormhole listen <identifier>...\n"
               "       ferrow-wormhole clear <identifier>\n"
               "identifiers: selection, target, settings, appLaunched\n",
               stderr);
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "ferrow-wormhole: %s\n", qPrintable(message));
    return 1;
}

// Warnings and errors of the channel, one line each on standard error.
class StandardErrorLogger : public log::Logger
{
public:
    void logMessage(const log::LogMessage &message) override
    {
        std::fprintf(stderr, "ferrow-wormhole: %s\n", qPrintable(log::escapedForLine(message.message)));
    }
};

QString text(const QJsonValue &value, QJsonDocument::JsonFormat format)
{
    // A document holds an object or an array only: anything else is shown as the element of
    // a one-element array, without the brackets.
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(format)).trimmed();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(format)).trimmed();
    const QString wrapped = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return wrapped.mid(1, wrapped.size() - 2);
}

std::optional<QJsonValue> parseValue(const QString &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(json).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

bool checkedIdentifier(const QString &identifier)
{
    if (!Wormhole::isValidIdentifier(identifier)) {
        fail(QStringLiteral("not an identifier: ") + identifier);
        return false;
    }
    return true;
}

int send(Wormhole &wormhole, const QString &identifier, const QJsonValue &message)
{
    if (const auto error = wormhole.passMessage(identifier, message))
        return fail(error->localizedDescription());
    return 0;
}

int sendSelection(Wormhole &wormhole, const QStringList &arguments)
{
    bool ok = false;
    const quint64 command = arguments.value(0).toULongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("not a command number: ") + arguments.value(0));
    QStringList paths;
    for (const QString &path : arguments.mid(1))
        paths.append(QFileInfo(path).absoluteFilePath());
    // The file manager always names something: the folder its window shows when nothing else.
    if (paths.isEmpty())
        paths.append(QDir::currentPath());
    return send(wormhole, FinderSyncChannel::Selection, FinderSyncChannel::selectionMessage(command, paths));
}

int listen(Wormhole &wormhole, const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        if (!checkedIdentifier(identifier))
            return 2;
        wormhole.listenForMessageWithIdentifier(identifier, [identifier](const QJsonValue &message) {
            std::printf("%s %s\n", qPrintable(identifier), qPrintable(text(message, QJsonDocument::Compact)));
            std::fflush(stdout);
        });
    }
    // Ctrl-C and SIGTERM end the event loop through a pipe, the one thing a handler may do.
    static int wake[2] = {-1, -1};
    if (::pipe(wake) != 0)
        return fail(QStringLiteral("cannot wait for signals"));
    const auto handler = [](int) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake[1], &byte, 1);
    };
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    QSocketNotifier notifier(wake[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    log::addLogger(std::make_shared<StandardErrorLogger>(), log::LevelWarning);

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.takeFirst();
    Wormhole wormhole(FinderSyncChannel::ApplicationGroup, FinderSyncChannel::Directory);
    if (wormhole.directoryPath().isEmpty())
        return fail(QStringLiteral("the channel's folder cannot be made"));

    if (command == QLatin1String("read") && arguments.size() == 1) {
        if (!checkedIdentifier(arguments.front()))
            return 2;
        const auto message = wormhole.messageWithIdentifier(arguments.front());
        if (!message)
            return fail(QStringLiteral("no message \"%1\"").arg(arguments.front()));
        std::printf("%s\n", qPrintable(text(*message, QJsonDocument::Indented)));
        return 0;
    }
    if (command == QLatin1String("send") && arguments.size() == 2) {
        if (!checkedIdentifier(arguments.front()))
            return 2;
        const auto message = parseValue(arguments.at(1));
        if (!message)
            return fail(QStringLiteral("not JSON: ") + arguments.at(1));
        return send(wormhole, arguments.front(), *message);
    }
    if (command == QLatin1String("send-selection") && !arguments.isEmpty())
        return sendSelection(wormhole, arguments);
    if (command == QLatin1String("listen") && !arguments.isEmpty())
        return listen(wormhole, arguments);
    if (command == QLatin1String("clear") && arguments.size() == 1) {
        if (!checkedIdentifier(arguments.front()))
            return 2;
        wormhole.clearMessageContents(arguments.front());
        return 0;
    }
    return usage();
}
