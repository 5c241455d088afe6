#include "finder/FinderSyncProgram.h"

#include "finder/ActionFileInstaller.h"
#include "finder/FinderSync.h"
#include "finder/FinderSyncMenu.h"

#include "core/Log.h"

FERROW_LOG_TAG("FinderSyncProgram");

namespace ferrow {

namespace {

// The paths of a command line: everything after "--", or every argument when there is none
// and none looks like an option.
std::optional<QList<QByteArray>> pathArguments(QList<QByteArray> arguments)
{
    if (!arguments.isEmpty() && arguments.first() == "--")
        return arguments.mid(1);
    for (const QByteArray &argument : arguments) {
        if (argument.startsWith('-'))
            return std::nullopt;
    }
    return arguments;
}

std::optional<quint64> commandNumber(const QByteArray &argument)
{
    bool ok = false;
    const quint64 number = argument.toULongLong(&ok);
    if (!ok || !finderSyncMenuItem(number))
        return std::nullopt;
    return number;
}

} // namespace

FinderSyncProgram::FinderSyncProgram(FinderSync &sync, ActionFileInstaller &installer, Output out, Output err)
    : m_sync(sync)
    , m_installer(installer)
    , m_out(std::move(out))
    , m_err(std::move(err))
{
}

QString FinderSyncProgram::usage()
{
    QStringList commands;
    for (const FinderSyncMenuItem &item : finderSyncMenuItems())
        commands << QStringLiteral("%1 %2").arg(static_cast<quint64>(item.command)).arg(item.name);
    return QStringLiteral("usage: FerrowFinderSync menu [--] <path>...\n"
                          "       FerrowFinderSync menu --offers <command>\n"
                          "       FerrowFinderSync run <command> [--] <path>...\n"
                          "       FerrowFinderSync install | uninstall\n"
                          "commands: ")
        + commands.join(QStringLiteral(", "));
}

int FinderSyncProgram::usageError(const QString &reason)
{
    m_err(QStringLiteral("FerrowFinderSync: ") + reason);
    m_err(usage());
    return 2;
}

void FinderSyncProgram::start(const QList<QByteArray> &arguments, std::function<void(int status)> done)
{
    if (arguments.isEmpty()) {
        done(usageError(QStringLiteral("no command")));
        return;
    }
    const QByteArray verb = arguments.first();
    const QList<QByteArray> rest = arguments.mid(1);
    if (verb == "menu") {
        done(menu(rest));
    } else if (verb == "run") {
        if (rest.isEmpty()) {
            done(usageError(QStringLiteral("no command number")));
            return;
        }
        const auto command = commandNumber(rest.first());
        if (!command) {
            done(usageError(QStringLiteral("unknown command number: ") + QString::fromUtf8(rest.first())));
            return;
        }
        const auto paths = pathArguments(rest.mid(1));
        if (!paths) {
            done(usageError(QStringLiteral("paths that start with '-' go after \"--\"")));
            return;
        }
        m_sync.run(*command, FinderSync::selectedPaths(*paths), std::move(done));
    } else if ((verb == "install" || verb == "uninstall") && rest.isEmpty()) {
        const auto error = verb == "install" ? m_installer.install() : m_installer.uninstall();
        if (error) {
            TLOG_ERROR(QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(verb), error->localizedDescription()));
            m_err(QStringLiteral("FerrowFinderSync: ") + error->localizedDescription());
        }
        done(error ? 1 : 0);
    } else {
        done(usageError(QStringLiteral("unknown command: ") + QString::fromUtf8(verb)));
    }
}

int FinderSyncProgram::menu(QList<QByteArray> arguments)
{
    if (!arguments.isEmpty() && arguments.first() == "--offers") {
        if (arguments.size() != 2)
            return usageError(QStringLiteral("--offers takes one command number"));
        const auto command = commandNumber(arguments[1]);
        if (!command)
            return usageError(QStringLiteral("unknown command number: ") + QString::fromUtf8(arguments[1]));
        return m_sync.mayOffer(*command) ? 0 : 1;
    }
    const auto paths = pathArguments(arguments);
    if (!paths)
        return usageError(QStringLiteral("paths that start with '-' go after \"--\""));
    const FinderSyncMenu menu = m_sync.menu(FinderSync::selectedPaths(*paths));
    for (const FinderSyncMenuItem &item : menu.items)
        m_out(QStringLiteral("%1\t%2").arg(static_cast<quint64>(item.command)).arg(m_sync.strings().text(item.titleKey)));
    return 0;
}

} // namespace ferrow
