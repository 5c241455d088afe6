#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace ferrow {

class ActionFileInstaller;
class FinderSync;

// The commands of the FerrowFinderSync program:
//
//   FerrowFinderSync menu [--] <path>...                the entries for a selection, one a line:
//                                                       "<command>\t<title>"
//   FerrowFinderSync menu --offers <command>            status 0 when the entry can be shown now
//   FerrowFinderSync run <command> [--] <path>...       passes the command to FerrowOSX
//   FerrowFinderSync install | uninstall                the file managers' entries
//
// Paths are arguments of their own; after "--" a path may start with '-'. A path that is not
// absolute or not UTF-8 is dropped. A wrong command line exits with status 2 and the usage.
class FinderSyncProgram
{
public:
    using Output = std::function<void(const QString &line)>;

    FinderSyncProgram(FinderSync &sync, ActionFileInstaller &installer, Output out, Output err);

    // `arguments` without the program's name. `done` gets the exit status; for "run" perhaps
    // later, once FerrowOSX was waited for on the event loop.
    void start(const QList<QByteArray> &arguments, std::function<void(int status)> done);

    static QString usage();

private:
    int menu(QList<QByteArray> arguments);
    int usageError(const QString &reason);

    FinderSync &m_sync;
    ActionFileInstaller &m_installer;
    Output m_out;
    Output m_err;
};

} // namespace ferrow
