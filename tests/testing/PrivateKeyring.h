#pragma once

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ferrow::test {

// A gnome-keyring of the test's own on a private bus, its login collection unlocked. Its
// keyrings folder outlives the daemon, so a daemon started again finds the items of the one
// before, as after a desktop's restart of it.
class PrivateKeyring
{
public:
    explicit PrivateKeyring(PrivateBus &bus);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    bool start();
    bool stop();
    // Locks the default collection, as the desktop does when the screen locks or the user picks
    // Lock in the keyring's manager.
    bool lockDefaultCollection();

private:
    QString defaultCollection();
    bool hasDefaultCollection() { return !defaultCollection().isEmpty(); }

    PrivateBus &m_bus;
    QDBusConnection m_watch;
    QTemporaryDir m_home;
    QProcess m_daemon;
};

} // namespace ferrow::test
