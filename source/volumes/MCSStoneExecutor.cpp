#include "volumes/MCSStoneExecutor.h"

#include "volumes/MCSProxyConfiguration.h"
#include "volumes/RelayArguments.h"

#include "support/localization/L10n.h"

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

// A free loopback port that nobody listens on at any loopback or wildcard address either, for a
// relay whose own port another user holds; none when none was found in a few tries.
std::optional<quint16> freePortOfOurOwn(uint owner)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int port = freeLoopbackPort();
        if (port > 0 && ProcessTable::loopbackListener(quint16(port), owner) == ProcessTable::LoopbackListener::none)
            return quint16(port);
    }
    return std::nullopt;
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

quint16 MCSStoneExecutor::port() const
{
    return isRunning() ? m_port : 0;
}

std::optional<quint16> MCSStoneExecutor::substitutePort() const
{
    const quint16 listening = port();
    if (listening == 0 || QString::number(listening) == m_sport)
        return std::nullopt;
    return listening;
}

QString MCSStoneExecutor::listenPortText() const
{
    return m_port ? QString::number(m_port) : m_sport;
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
    return RelayArguments::build(m_host, listenPortText(), ca);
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
    auto arguments = RelayArguments::build(m_host, listenPortText(), caFile, RelayProxy{first.host(), first.port()},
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
    const uint configured = m_sport.toUInt(&portOk);
    if (!portOk || configured == 0 || configured > 65535) {
        TLOG_ERROR(QStringLiteral("execute fail!! relay port %1 is no port number").arg(m_sport));
        m_lastFailure = LaunchFailure::noPort;
        return false;
    }
    quint16 port = quint16(configured);
    // The port comes from the host table and is the same for every user of the machine. A
    // socket of another user there (at 127.0.0.1, a wildcard, or another loopback address where
    // it waits for any client that names the host otherwise) is no reason to go without a
    // relay: ours takes a free port of its own, and the mounts go through that.
    const uint owner = m_options.loopbackOwner.value_or(::getuid());
    if (ProcessTable::loopbackListener(port, owner) == ProcessTable::LoopbackListener::foreign) {
        const auto free = freePortOfOurOwn(owner);
        if (!free) {
            TLOG_ERROR(QStringLiteral("execute fail!! a socket of another user listens on port %1, and no free port was found")
                          .arg(port));
            m_lastFailure = LaunchFailure::portOfAnotherUser;
            return false;
        }
        TLOG_WARN(QStringLiteral("a socket of another user listens on port %1; the relay listens on port %2 instead")
                     .arg(port)
                     .arg(*free));
        port = *free;
    } else if (ProcessTable::isLoopbackPortTaken(port)) {
        TLOG_ERROR(QStringLiteral("execute fail!! port %1 is in use by another program").arg(port));
        m_lastFailure = LaunchFailure::portTaken;
        return false;
    }
    m_port = port;
    const auto arguments = stoneArguments();
    if (!arguments) {
        TLOG_ERROR(QStringLiteral("execute fail!! cannot make the relay's arguments for %1").arg(m_host));
        m_port = 0;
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
        m_port = 0;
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
    const bool listening = waitUntilListening(pid, port);
    if (!isRunning()) {
        TLOG_ERROR(QStringLiteral("execute fail!!"));
        m_pid = 0;
        m_port = 0;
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

QString MCSStoneExecutor::launchFailureDescription() const
{
    switch (m_lastFailure) {
    case LaunchFailure::portTaken:
        return L10n::mountAlertFailureRelayPortTaken(m_sport);
    case LaunchFailure::portOfAnotherUser:
        return L10n::mountAlertFailureRelayPortOfAnotherUser(m_sport);
    case LaunchFailure::notStarted:
        return L10n::mountAlertFailureRelayNotStarted();
    case LaunchFailure::none:
    case LaunchFailure::noPort:
    case LaunchFailure::noArguments:
    case LaunchFailure::stopped:
        break;
    }
    return L10n::mountAlertFailureRelay();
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
    m_port = 0;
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
