#include "BenchmarkSupport.h"

#include "KVTAuthParameter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ferrow::bench {

QString benchDir()
{
    const QString dir = qEnvironmentVariableIsSet("FERROW_BENCH_DIR") ? qEnvironmentVariable("FERROW_BENCH_DIR")
                                                                      : QDir::currentPath() + QStringLiteral("/bench-data");
    QDir().mkpath(dir);
    return dir;
}

QString writeGeneratedFolder(const QString &fileName, const QString &id, const QString &name, int folders, int filesPerFolder,
                             int fileSize)
{
    const QString path = benchDir() + QLatin1Char('/') + fileName;
    const QJsonObject folder{{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
                             {QStringLiteral("parent"), QStringLiteral("100")}, {QStringLiteral("folders"), folders},
                             {QStringLiteral("files_per_folder"), filesPerFolder}, {QStringLiteral("file_size"), fileSize}};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1").arg(path));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("generated_folders"), QJsonArray{folder}}}).toJson());
    return path;
}

void fail(const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(why));
    std::exit(1);
}

bool spinUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // bounds each wait, so a condition set without a nudge is seen soon enough
    tick.start(50);
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void wake()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

void diesWithThisProcess(QProcess &process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // Between fork and exec: only calls that are safe there. A parent gone before the
        // signal was asked for would never send it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
}

LocalService::LocalService(const QStringList &arguments, const QProcessEnvironment &environment)
{
    diesWithThisProcess(m_process);
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM),
                    QStringList{QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")} + arguments);
    if (!m_process.waitForStarted(10000))
        fail(QStringLiteral("the local service did not start"));
    QByteArray output;
    spinUntil([&] {
        output += m_process.readAllStandardOutput();
        return output.contains('\n') || m_process.state() == QProcess::NotRunning;
    }, 30);
    const QByteArray first = output.left(output.indexOf('\n'));
    if (!first.startsWith("listening on "))
        fail(QStringLiteral("the local service said: %1").arg(QString::fromUtf8(output)));
    m_port = quint16(first.mid(13).toUInt());
}

LocalService::~LocalService()
{
    m_process.terminate();
    m_process.waitForFinished(10000);
}

void signIn(kvt::KVTRestClient &client, quint16 port)
{
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), QStringLiteral("localhost:%1").arg(port),
                                                  QStringLiteral("ferrow-dev-osx"), QStringLiteral("ferrow-dev-osx-secret")));
    client.setDefaultTimeoutInterval(30.0);
    std::optional<bool> signedIn;
    client.authenticateWithParameter(kvt::KVTAuthParameter(QStringLiteral("demo"), QStringLiteral("ferrow-demo")),
                                     [&](const kvt::KVTOAuthCredential &) { signedIn = true; },
                                     [&](const Error &error) {
                                         std::fprintf(stderr, "sign-in: %s\n", qPrintable(error.debugDescription()));
                                         signedIn = false;
                                     });
    if (!spinUntil([&] { return signedIn.has_value(); }, 30) || !*signedIn)
        fail(QStringLiteral("cannot sign in to the local service"));
}

QString makeRemoteFolder(kvt::FerrowRestClient &callbacks, const QString &parentID, const QString &name)
{
    std::optional<QString> id;
    QEventLoop loop;
    callbacks.createFolder(parentID, name, [&](const QString &folderID) { id = folderID; loop.quit(); },
                           [&](const Error &error) { fail(QStringLiteral("folder: ") + error.debugDescription()); });
    if (!id)
        loop.exec();
    return *id;
}

ChildRun runChild(const QList<QByteArray> &arguments)
{
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::vector<const char *> argv{self.constData()};
    for (const QByteArray &argument : arguments)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        fail(QStringLiteral("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.constData(), &actions, nullptr, const_cast<char **>(argv.data()), environ) != 0)
        fail(QStringLiteral("cannot start a run"));
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    QByteArray output;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("a run (%1) failed").arg(QString::fromUtf8(arguments.join(' '))));
    const qsizetype at = output.indexOf("seconds ");
    if (at < 0)
        fail(QStringLiteral("a run said: %1").arg(QString::fromUtf8(output)));
    return {output.mid(at + 8).trimmed().toDouble(), usage.ru_maxrss / 1024.0};
}

} // namespace ferrow::bench
