#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QTcpSocket;
class QTimer;

namespace ferrow {

// Watches whether one host can be reached. A TCP connection to the host's port, tried on an
// interval, decides; when Qt has a network-information backend, every change of the
// system's reachability tries at once instead of waiting for the next round.
//
//   HostReachability reachability(QStringLiteral("api.example.com"));
//   connect(&reachability, &HostReachability::reachabilityChanged, ...);
//   reachability.startNotifier();
//
// reachabilityChanged() is emitted when the answer first becomes known and on every change
// after that, never while the notifier is stopped. Lives on a thread with an event loop.
class HostReachability : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        std::chrono::milliseconds probeInterval = std::chrono::seconds(30);
        // A connection attempt that takes longer counts as unreachable.
        std::chrono::milliseconds probeTimeout = std::chrono::seconds(10);
        // For a host name that names no port.
        quint16 defaultPort = 443;
    };

    // `hostName` is a host, optionally followed by ":port" ("[v6 address]:port" for IPv6).
    explicit HostReachability(const QString &hostName, QObject *parent = nullptr);
    HostReachability(const QString &hostName, const Options &options, QObject *parent = nullptr);
    ~HostReachability() override;

    const QString &hostName() const { return m_hostName; }
    const QString &probeHost() const { return m_host; }
    quint16 probePort() const { return m_port; }

    // False when the host name cannot be probed (empty, or a bad port).
    bool startNotifier();
    void stopNotifier();
    bool isNotifierRunning() const { return m_running; }

    // The last answer; false until one is known.
    bool isReachable() const { return m_reachable.value_or(false); }
    bool isKnown() const { return m_reachable.has_value(); }
    // Completed connection attempts since the notifier started.
    int probeCount() const { return m_probeCount; }

Q_SIGNALS:
    void reachabilityChanged(ferrow::HostReachability *reachability);
    // After every attempt, changed or not.
    void probed(bool reachable);

private:
    void probe();
    void finishProbe(bool reachable);

    QString m_hostName;
    Options m_options;
    QString m_host;
    quint16 m_port = 0;
    bool m_running = false;
    std::optional<bool> m_reachable;
    int m_probeCount = 0;
    QTimer *m_timer = nullptr;
    QPointer<QTcpSocket> m_socket;
    QMetaObject::Connection m_networkInformation;
};

} // namespace ferrow
