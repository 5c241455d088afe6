#pragma once

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// What the benchmarks share (those of the transfers, of the direct item mail and of the file
// provider): their scratch folder, the local service run as a process of its own, the demo user
// signed in to it, and the remote folders they fill.
namespace ferrow::bench {

// $FERROW_BENCH_DIR, or ./bench-data; made when missing.
QString benchDir();

// Writes, as <benchDir>/<fileName>, a data file for the service's --load (or loadData): a folder
// `id` named `name` in the demo user's own folder, of `folders` folders "Batch 01", ... of
// `filesPerFolder` files "item-001.txt", ... of `fileSize` bytes each; answers its path.
QString writeGeneratedFolder(const QString &fileName, const QString &id, const QString &name, int folders, int filesPerFolder,
                             int fileSize);

// Prints "<program>: <why>" and ends the process with status 1.
[[noreturn]] void fail(const QString &why);

// Runs the event loop until `done`, at most `seconds`; answers done(). Waits for events rather
// than spinning, so the loop takes no processor from the threads being measured; `wake()` nudges
// it from others.
bool spinUntil(const std::function<bool()> &done, int seconds);
void wake();

// Makes the process `process` starts next die with this one (killed when this process ends in
// any way, a crash included), so that no service or tool outlives the benchmark that ran it
// and holds its output open. Before start().
void diesWithThisProcess(QProcess &process);

// The local service program on a free port, with the demo data and `arguments` more; stopped
// when this goes.
class LocalService
{
public:
    explicit LocalService(const QStringList &arguments = {}, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~LocalService();

    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The demo user, signed in with the password grant; 30 s per request.
void signIn(kvt::KVTRestClient &client, quint16 port);

// A remote folder `name` made in the folder `parentID` (for one measurement); its identifier.
QString makeRemoteFolder(kvt::FerrowRestClient &callbacks, const QString &parentID, const QString &name);

// One run of this program as a child process (a fresh process, so its peak memory is its own):
// the time it printed as "seconds <s>" and its peak resident memory as the kernel measured it.
struct ChildRun
{
    double seconds = 0;
    double peakMiB = 0;
};
// Runs this program with `arguments` (after the program's own name); a run that fails or
// prints no time ends the benchmark.
ChildRun runChild(const QList<QByteArray> &arguments);

} // namespace ferrow::bench
