#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ferrow::test {

// A D-Bus daemon of the test's own, so that a test owning a well-known name (the desktop's
// notification service, the gvfs daemon) meets no other test program running beside it. It
// starts no service of the machine: names are owned only by the test's own objects, or by the
// programs of the service files the test names.
class PrivateBus
{
public:
    PrivateBus();
    // A bus that starts the program of a service file in `servicesDirectory` when a call names
    // its service, as a desktop session's bus does. The daemon runs in `environment` and hands it
    // to what it starts (with this bus as their session bus); their error output goes to the
    // test's.
    PrivateBus(const QString &servicesDirectory, const QProcessEnvironment &environment);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // The daemon's address, for DBUS_SESSION_BUS_ADDRESS.
    const QString &address() const { return m_address; }
    // A new connection to the daemon under a name of its own.
    QDBusConnection connect(const QString &name);

private:
    void start(const QString &servicesDirectory);

    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace ferrow::test
