#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace ferrow::test {

class FakeLoginManager;
class FakeLoginSession;

// Plays systemd-logind on a private bus: hands out delay locks (the read end of each lock's
// pipe stays here, so a released lock shows as a hang-up), answers the session of any process
// and sends PrepareForSleep, PrepareForShutdown and the session's PropertiesChanged. Its objects
// live on a thread of their own, so that the blocking calls of the code under test find them
// answering.
class FakeLogind
{
public:
    static const QString SessionPath; // "/org/freedesktop/login1/session/_31"

    explicit FakeLogind(QDBusConnection bus);
    ~FakeLogind();

    bool isRegistered() const { return m_registered; }

    // Sent from the fake's own connection, as logind would.
    void sendPrepareForSleep(bool before);
    void sendPrepareForShutdown(bool before);
    void sendSessionActive(bool active);

    // "<what> <mode>" of each Inhibit call.
    QStringList inhibitCalls() const;
    // Locks handed out whose holder has not closed them yet.
    int locksHeld() const;

private:
    QDBusConnection m_bus;
    QThread m_thread;
    FakeLoginManager *m_manager;
    FakeLoginSession *m_session;
    bool m_registered = false;
};

// The manager object.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLoginManager() override;
    QStringList inhibitCalls() const;
    int locksHeld() const;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);
    QDBusObjectPath GetSessionByPID(uint pid);
    QDBusObjectPath GetSession(const QString &id);

Q_SIGNALS:
    void PrepareForSleep(bool start);
    void PrepareForShutdown(bool start);

private:
    mutable std::mutex m_mutex;
    QStringList m_calls;
    std::vector<int> m_lockEnds;
};

// The session object: its Active property.
class FakeLoginSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)

public:
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }

private:
    std::atomic<bool> m_active{true};
};

} // namespace ferrow::test
