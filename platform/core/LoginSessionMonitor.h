#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ferrow {

// The machine's power events and this program's login session, from systemd-logind
// (org.freedesktop.login1) on the system bus: the machine is about to sleep or has woken up,
// is about to power off, and the session became inactive (another user's session took the
// seat) or active again.
//
// A "delay" inhibitor lock on sleep and shutdown makes logind wait for its release (at most
// its InhibitDelayMaxSec, 5 s unless configured) before the machine sleeps or powers off, so
// that work started on prepareForSleep(true) can finish first. logind sends these signals to
// everybody: only those of the bus name's current owner are taken.
//
// Main thread; every call to logind is bounded by a time-out.
class LoginSessionMonitor : public QObject
{
    Q_OBJECT

public:
    static const QString Service;          // "org.freedesktop.login1"
    static const QString ManagerPath;      // "/org/freedesktop/login1"
    static const QString ManagerInterface; // "org.freedesktop.login1.Manager"
    static const QString SessionInterface; // "org.freedesktop.login1.Session"

    // On the system bus.
    explicit LoginSessionMonitor(QObject *parent = nullptr);
    explicit LoginSessionMonitor(QDBusConnection bus, QObject *parent = nullptr);
    ~LoginSessionMonitor() override;

    // Starts listening. False, after one log line, when there is no system bus or no logind
    // on it: no event is ever signalled then. Without a session of its own (a program started
    // outside a login) only the session's changes are missing, also after a log line.
    bool start();
    bool isListening() const { return m_listening; }
    // The session this program runs in; none when logind knows of none.
    const std::optional<QString> &sessionPath() const { return m_sessionPath; }
    std::optional<bool> isSessionActive() const { return m_sessionActive; }

    // Takes the delay lock on sleep and shutdown for `who`, telling `why`, unless one is held.
    // False when logind refused it (or does not listen).
    bool takeDelayLock(const QString &who, const QString &why);
    // Lets the machine go on; nothing when no lock is held.
    void releaseDelayLock();
    bool holdsDelayLock() const { return m_lock.isValid(); }

Q_SIGNALS:
    // true: about to sleep; false: woken up.
    void prepareForSleep(bool before);
    // true: about to power off or reboot; false: a shutdown was cancelled.
    void prepareForShutdown(bool before);
    // Only on a change.
    void sessionActiveChanged(bool active);

private Q_SLOTS:
    void onPrepareForSleep(bool before);
    void onPrepareForShutdown(bool before);
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    std::optional<QString> findSession();
    std::optional<bool> readSessionActive();

    QDBusConnection m_bus;
    bool m_listening = false;
    std::optional<QString> m_sessionPath;
    std::optional<bool> m_sessionActive;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace ferrow
