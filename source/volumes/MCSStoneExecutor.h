#pragma once

#include "volumes/DesktopProxySettings.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;
class UserDefaults;

// The local relay (the program "stone") that carries the AFP client's connections on
// 127.0.0.1:<sport> to the service's AFP endpoint over TLS, straight or through the HTTP
// proxy the user chose (the user defaults "MCSProxySelectedTypeKey" and
// "MCSProxyPACURLStringKey": 0 no proxy, 2 the PAC script at the URL, anything else the
// desktop's settings).
//
// Only the relay this executor started is ever stopped. A relay left behind by a run that
// crashed is found through the PID file in the runtime folder and ended only when /proc shows
// it is this user's stone with exactly the recorded arguments; nothing else on the port is
// touched (the start then fails, or, when it is another user's, the relay listens elsewhere).
// The relay is also started so that it ends with the program.
// Main thread only.
class MCSStoneExecutor
{
public:
    static const QString ProxySelectedTypeKey; // "MCSProxySelectedTypeKey"
    static const QString ProxyPACURLStringKey; // "MCSProxyPACURLStringKey"
    // Names the CA bundle the relay checks the service against, in place of the system's.
    static const char *const CAFileVariable; // "FERROW_RELAY_CA_FILE"

    struct Options
    {
        QString program = QStringLiteral("stone");
        std::shared_ptr<ProcessLauncher> launcher; // the shared one when empty
        UserDefaults *defaults = nullptr;          // the standard ones when null
        std::shared_ptr<DesktopProxySettings> proxySettings; // the shared ones when empty
        QString pidFile; // Paths::runtimeDirectory()/FerrowOSX-relay.pid when empty
        // How long execute() waits for the new relay to listen.
        std::chrono::milliseconds startWait{1000};
        // How long an ending relay gets before it is killed.
        std::chrono::milliseconds stopWait{2000};
        // The user whose processes alone may listen at the relay's port on this machine; this
        // user when none (tests name another, so that their own listeners count as a stranger's).
        std::optional<uint> loopbackOwner;
    };

    MCSStoneExecutor();
    explicit MCSStoneExecutor(Options options);
    ~MCSStoneExecutor();
    MCSStoneExecutor(const MCSStoneExecutor &) = delete;
    MCSStoneExecutor &operator=(const MCSStoneExecutor &) = delete;

    static MCSStoneExecutor &sharedExecutor();

    const QString &host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    const QString &sport() const { return m_sport; }
    void setSport(const QString &sport) { m_sport = sport; }

    bool isRunning() const;
    // The port the running relay listens on at 127.0.0.1: `sport`, or a free port of its own
    // when a program of another user holds `sport` on this machine; 0 when none runs.
    quint16 port() const;
    // That free port, when the running relay took one; none when it listens on `sport` or does
    // not run.
    std::optional<quint16> substitutePort() const;
    // The running relay's process number, 0 when none runs.
    qint64 processIdentifier() const;

    // The relay's argument list for the current host, port and proxy choice (with a new free
    // loopback port for the proxy hop); none when they cannot be expressed.
    std::optional<QStringList> stoneArguments() const;

    // (Re)starts the relay: the old one ends first (waited for, bounded), a crash leftover is
    // ended. A port held by another program of this user at 127.0.0.1 (or a wildcard address)
    // fails the start; one where a socket of another user listens at any loopback or wildcard
    // address of either family makes the relay listen on a free port of its own instead
    // (port()). True once the relay listens, or still runs after the start wait.
    bool execute();
    // Why the last execute() failed; none after a start that succeeded. portOfAnotherUser: the
    // port was another user's and no free port of our own was found.
    enum class LaunchFailure { none, noPort, portTaken, portOfAnotherUser, noArguments, notStarted, stopped };
    LaunchFailure lastLaunchFailure() const { return m_lastFailure; }
    // The same in words, for the user: the port taken by another program (or another user's),
    // the program missing, or a relay that did not come up.
    QString launchFailureDescription() const;
    // Stops the relay this executor started and waits (bounded) until it has ended.
    void terminate();
    // Ends a relay that an earlier run left behind (the PID file's), when it is ours beyond doubt.
    void terminateLeftover();

    QString pidFile() const;
    // The CA bundle for the relay: FERROW_RELAY_CA_FILE, else the system's bundle.
    static QString caFile();

private:
    std::optional<QStringList> proxyArguments(const QString &caFile) const;
    // The port the relay is (to be) started on: the chosen one during a start, else `sport`.
    QString listenPortText() const;
    void stopChild();
    bool waitUntilListening(qint64 pid, quint16 port) const;
    std::shared_ptr<ProcessLauncher> launcher() const;

    Options m_options;
    QString m_host;
    QString m_sport;
    quint16 m_port = 0; // what the relay started last listens on
    qint64 m_pid = 0;
    LaunchFailure m_lastFailure = LaunchFailure::none;
};

} // namespace ferrow
