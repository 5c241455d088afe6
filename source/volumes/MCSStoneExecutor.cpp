#include "volumes/MCSStoneExecutor.h"

#include "volumes/MCSProxyConfiguration.h"
#include "volumes/RelayArguments.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"
#include "core/ProcessTable.h"
#include "core/SecureFile.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <unistd.h>

FERROW_LOG_TAG("StoneExecutor");

namespace ferrow {

const QString MCSStoneExecutor::ProxySelectedTypeKey = QStringLiteral("MCSProxySelectedTypeKey");
const QString MCSStoneExecutor::ProxyPACURLStringKey = QStringLiteral("MCSProxyPACURLStringKey");
const char *const MCSStoneExecutor::CAFileVariable = "FERROW_RELAY_CA_FILE";

namespace {

const QString SystemCAFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
constexpr auto PollInterval = std::chrono::milliseconds(10);

// A port nobody listens on at the moment; the relay binds it a moment later.
int freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

template<typename Condition>
bool waitFor(std::chrono::milliseconds limit, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(PollInterval.count());
    }
    return true;
}

} // namespace

MCSStoneExecutor::MCSStoneExecutor()
    : MCSStoneExecutor(Options{})
{
}

MCSStoneExecutor::MCSStoneExecutor(Options options)
    : m_options(std::move(options))
{
}

MCSStoneExecutor::~MCSStoneExecutor()
{
    if (isRunning())
        terminate();
}

MCSStoneExecutor &MCSStoneExecutor::sharedExecutor()
{
    static MCSStoneExecutor *executor = new MCSStoneExecutor(); // kept for the whole run
    return *executor;
}

std::shared_ptr<ProcessLauncher> MCSStoneExecutor::launcher() const
{
    return m_options.launcher ? m_options.launcher : ProcessLauncher::shared();
}

QString MCSStoneExecutor::pidFile() const
{
    return m_options.pidFile.isEmpty() ? Paths::runtimeDirectory() + QStringLiteral("/FerrowOSX-relay.pid")
                                       : m_options.pidFile;
}

QString MCSStoneExecutor::caFile()
{
    const QString configured = qEnvironmentVariable(CAFileVariable);
    return configured.isEmpty() ? SystemCAFile : configured;
}

bool MCSStoneExecutor::isRunning() const
{
    return m_pid > 0 && launcher()->isRunning(m_pid);
}

qint64 MCSStoneExecutor::processIdentifier() const
{
    return isRunning() ? m_pid : 0;
}

std::optional<QStringList> MCSStoneExecutor::stoneArguments() const
{
    const QString ca = caFile();
    if (auto proxied = proxyArguments(ca))
        return proxied;
    return RelayArguments::build(m_host, m_sport, ca);
}

std::optional<QStringList> MCSStoneExecutor::proxyArguments(const QString &caFile) const
{
    UserDefaults &defaults = m_options.defaults ? *m_options.defaults : UserDefaults::standard();
    const qint64 type = defaults.integerForKey(ProxySelectedTypeKey);
    if (type == 0)
        return std::nullopt;
    const auto destination = RelayArguments::parseDestination(m_host);
    if (!destination)
        return std::nullopt;
    const QString pac = defaults.stringForKey(ProxyPACURLStringKey);
    const MCSProxyConfiguration configuration(QUrl(QStringLiteral("https://") + destination->host),
                                              m_options.proxySettings ? m_options.proxySettings
                                                                      : DesktopProxySettings::shared());
    const auto proxies = type == 2 && !pac.isEmpty() ? configuration.proxiesWithPACScriptURL(QUrl(pac))
                                                     : configuration.proxiesOfSystemConfiguration();
    if (!proxies || proxies->isEmpty())
        return std::nullopt;
    TLOG_INFO(QStringLiteral("proxies=%1").arg(proxies->join(QStringLiteral(", "))));
    const QUrl first(proxies->front());
    if (first.host().isEmpty() || first.port() <= 0) {
        TLOG_WARN(QStringLiteral("proxy %1 has no host and port; connecting directly").arg(proxies->front()));
        return std::nullopt;
    }
    auto arguments = RelayArguments::build(m_host, m_sport, caFile, RelayProxy{first.host(), first.port()},
                                           freeLoopbackPort());
    if (!arguments)
        TLOG_WARN(QStringLiteral("proxy %1 cannot be used; connecting directly").arg(proxies->front()));
    return arguments;
}

bool MCSStoneExecutor::execute()
{
    LOG_INFO(QStringLiteral("[StoneExecutor][execute]"));
    stopChild();
    terminateLeftover();

    bool portOk = false;
    const uint port = m_sport.toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        TLOG_ERROR(QStringLiteral("execute fail!! relay port %1 is no port number").arg(m_sport));
        m_lastFailure = LaunchFailure::noPort;
        return false;
    }
    if (ProcessTable::isLoopbackPortTaken(quint16(port))) {
        TLOG_ERROR(QStringLiteral("execute fail!! port %1 is in use by another program").arg(port));
        m_lastFailure = LaunchFailure::portTaken;
        return false;
    }
    // The AFP client connects to 127.0.0.1 only, but a stranger at ::1 (or another loopback
    // address) on the relay's port waits for any client that names the host otherwise.
    if (ProcessTable::loopbackListener(quint16(port), m_options.loopbackOwner.value_or(::getuid()))
        == ProcessTable::LoopbackListener::foreign) {
        TLOG_ERROR(QStringLiteral("execute fail!! a socket of another user listens on port %1").arg(port));
        m_lastFailure = LaunchFailure::portTaken;
        return false;
    }
    const auto arguments = stoneArguments();
    if (!arguments) {
        TLOG_ERROR(QStringLiteral("execute fail!! cannot make the relay's arguments for %1").arg(m_host));
        m_lastFailure = LaunchFailure::noArguments;
        return false;
    }

    ProcessRequest request;
    request.program = QStandardPaths::findExecutable(m_options.program);
    if (request.program.isEmpty())
        request.program = m_options.program;
    request.arguments = *arguments;
    request.captureOutput = false;
    request.endsWithParent = true;
    const qint64 pid = launcher()->start(request, [](const ProcessResult &result) {
        LOG_INFO(QString::fromLatin1(result.crashed ? "[StoneExecutor] Termination Reason: Uncaught Signal (pid:%1)"
                                                    : "[StoneExecutor] Termination Reason: Exit (pid:%1)")
                     .arg(result.pid));
    });
    if (pid <= 0) {
        TLOG_ERROR(QStringLiteral("execute fail!! %1 could not be started").arg(request.program));
        m_lastFailure = LaunchFailure::notStarted;
        return false;
    }
    m_pid = pid;

    // Recorded so that the next run can end this relay if the program dies without ending it.
    QJsonObject record{{QStringLiteral("pid"), double(pid)}, {QStringLiteral("arguments"), QJsonArray::fromStringList(*arguments)}};
    if (const auto entry = ProcessTable::entry(pid))
        record.insert(QStringLiteral("executable"), entry->executable);
    if (const auto error = SecureFile::write(pidFile(), QJsonDocument(record).toJson(QJsonDocument::Compact)))
        TLOG_WARN(QStringLiteral("cannot record the relay: %1").arg(error->localizedDescription()));

    TLOG_INFO(QStringLiteral("Wait a moment"));
    const bool listening = waitUntilListening(pid, quint16(port));
    if (!isRunning()) {
        TLOG_ERROR(QStringLiteral("execute fail!!"));
        m_pid = 0;
        QFile::remove(pidFile());
        m_lastFailure = LaunchFailure::stopped;
        return false;
    }
    m_lastFailure = LaunchFailure::none;
    LOG_INFO(QString::fromLatin1(listening ? "[StoneExecutor] execute success!! (pid:%1)"
                                           : "[StoneExecutor] cloud not running? (pid:%1) does not listen yet")
                 .arg(pid));
    return true;
}

bool MCSStoneExecutor::waitUntilListening(qint64 pid, quint16 port) const
{
    return waitFor(m_options.startWait, [&] {
        if (!launcher()->isRunning(pid))
            return true; // ended: nothing to wait for
        const QSet<quint64> inodes = ProcessTable::socketInodes(pid);
        for (const ListeningSocket &socket : ProcessTable::listeningTcpSockets()) {
            if (socket.port == port && inodes.contains(socket.inode))
                return true;
        }
        return false;
    }) && launcher()->isRunning(pid);
}

void MCSStoneExecutor::terminate()
{
    LOG_INFO(QStringLiteral("[StoneExecutor][terminate]"));
    stopChild();
}

void MCSStoneExecutor::stopChild()
{
    if (m_pid <= 0)
        return;
    const qint64 pid = m_pid;
    m_pid = 0;
    const auto processes = launcher();
    if (processes->isRunning(pid)) {
        processes->terminate(pid);
        if (!waitFor(m_options.stopWait, [&] { return !processes->isRunning(pid); })) {
            TLOG_WARN(QStringLiteral("relay %1 did not end; killing it").arg(pid));
            processes->kill(pid);
            waitFor(m_options.stopWait, [&] { return !processes->isRunning(pid); });
        }
    }
    QFile::remove(pidFile());
}

void MCSStoneExecutor::terminateLeftover()
{
    const auto bytes = SecureFile::read(pidFile());
    if (!bytes)
        return;
    const QJsonObject record = QJsonDocument::fromJson(*bytes).object();
    const qint64 pid = qint64(record.value(QStringLiteral("pid")).toDouble());
    ProcessEntry expected;
    expected.pid = pid;
    expected.uid = ::getuid();
    expected.executable = record.value(QStringLiteral("executable")).toString();
    for (const QJsonValue &argument : record.value(QStringLiteral("arguments")).toArray())
        expected.arguments.append(argument.toString());

    const auto now = ProcessTable::entry(pid);
    const bool ours = pid > 0 && now && QFileInfo(expected.executable).fileName() == QLatin1String("stone")
        && now->uid == expected.uid && now->executable == expected.executable && now->arguments == expected.arguments;
    if (ours) {
        LOG_INFO(QStringLiteral("[StoneExecutor][terminteZombie] terminate the relay left behind (pid:%1)").arg(pid));
        ProcessTable::signalIfUnchanged(expected, SIGTERM);
        const auto gone = [&] { return !ProcessTable::entry(pid).has_value(); };
        if (!waitFor(m_options.stopWait, gone)) {
            ProcessTable::signalIfUnchanged(expected, SIGKILL);
            waitFor(m_options.stopWait, gone);
        }
    }
    QFile::remove(pidFile());
}

} // namespace ferrow
