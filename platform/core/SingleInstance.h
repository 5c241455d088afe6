#pragma once

#include "Clock.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

class QLocalSocket;
class QSocketNotifier;

namespace ferrow {

// One running instance per program and user, for every Ferrow program. The first start holds a
// lock (flock on a user-only lock file, released by the system when the process ends) and
// listens on a local socket (Paths::singleInstanceSocket: in the user's runtime folder, reachable
// by that user only; peers of another user are refused on both ends); a later start finds the
// lock taken, hands its arguments to the first over the socket and is told to exit once the
// first has confirmed them.
//
// The listener defends itself: a peer must send its whole message within a few seconds, at
// most `maxPeers` peers are served at once (a new one pushes out the oldest), and running out of
// file descriptors turns the waiting peer away with an error line instead of closing the socket.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    // The default bounds: largest message a start may send, and most arguments taken from one.
    static constexpr qint64 MaxMessageSize = 64 * 1024;
    static constexpr int MaxArguments = 64;
    static constexpr int MaxPeers = 32;
    static constexpr std::chrono::milliseconds PeerTimeout{3000};

    // Bounds on what one start may hand over and on the peers served at once; a larger message
    // is dropped, further arguments are left out, a peer still unfinished after `peerTimeout` is
    // dropped.
    struct Limits
    {
        qint64 maxMessageSize = MaxMessageSize;
        int maxArguments = MaxArguments;
        int maxPeers = MaxPeers;
        std::chrono::milliseconds peerTimeout = PeerTimeout;
    };

    explicit SingleInstance(const QString &program, QObject *parent = nullptr);
    // `clock` runs the peers' time-outs (tests drive a ManualClock).
    SingleInstance(const QString &program, Limits limits, std::shared_ptr<Clock> clock = Clock::shared(),
                   QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `arguments` to the one that runs. Failed when
    // neither worked (the program then runs on its own, without a channel).
    Role start(const QStringList &arguments);

    // The socket's path and the lock file's path.
    QString serverName() const;
    QString lockFilePath() const;

    // Peers connected and not yet finished (for tests and diagnostics).
    int peerCount() const { return int(m_peers.size()); }

Q_SIGNALS:
    // A later start's arguments (possibly none), on the main thread.
    void argumentsReceived(const QStringList &arguments);

private:
    struct Peer;

    bool lock();
    bool listen();
    bool send(const QStringList &arguments);
    void acceptConnections();
    void adopt(int descriptor);
    void readFrom(Peer *peer);
    bool isComplete(const QByteArray &buffer) const;
    void deliver(const QByteArray &buffer);
    void drop(Peer *peer);
    void closeListener();

    QString m_program;
    Limits m_limits;
    std::shared_ptr<Clock> m_clock;
    int m_lockDescriptor = -1;
    int m_listenDescriptor = -1;
    int m_spareDescriptor = -1; // given up to turn a peer away when descriptors run out
    bool m_exhausted = false;
    bool m_peerLimitReached = false; // logged once per flood
    QSocketNotifier *m_notifier = nullptr;
    std::vector<std::unique_ptr<Peer>> m_peers; // oldest first
};

} // namespace ferrow
