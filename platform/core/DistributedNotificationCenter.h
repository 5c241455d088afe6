#pragma once

#include "NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;

namespace ferrow {

// Notifications by name between processes of the same user. Only the name travels; there is
// no object and no user info.
//
//   DistributedNotificationCenter::defaultCenter()->post(QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout"));
//
// Observers are kept as in NotificationCenter; a handler runs on the thread where the centre
// delivers (the main thread for the D-Bus centre) unless it asks for its context's thread.
// The process's own posts come back to its observers too.
class DistributedNotificationCenter
{
public:
    virtual ~DistributedNotificationCenter() = default;

    // The D-Bus centre of the session bus unless a test installed another.
    static std::shared_ptr<DistributedNotificationCenter> defaultCenter();
    static void setDefaultCenter(std::shared_ptr<DistributedNotificationCenter> center);

    // Sends `name` to every observing process. False when it could not be sent.
    virtual bool post(const QString &name) = 0;

    ObserverToken addObserver(const QString &name, QObject *context, NotificationCenter::Handler handler,
                              NotificationCenter::Delivery delivery = NotificationCenter::Delivery::PosterThread);
    void removeObserver(ObserverToken token);

protected:
    // Hands a received name to this process's observers.
    void deliver(const QString &name);

private:
    NotificationCenter m_observers;
};

// The session-bus centre: a post is the signal `posted(s name)` of interface
// "com.brindlecove.ferrow.Distributed" at path "/com/brindlecove/ferrow". A received signal
// is delivered only when its sender runs as the same unix user as this process (the bus is
// asked for the sender's uid), so another user's process on a shared bus cannot drive ours.
// Make it on a thread with an event loop; it delivers there.
class DBusDistributedNotificationCenter : public QObject, public DistributedNotificationCenter
{
    Q_OBJECT

public:
    static const QString ObjectPath;
    static const QString Interface;
    static const QString SignalName;

    explicit DBusDistributedNotificationCenter(QObject *parent = nullptr);
    // The centre of another bus than the session's (a private bus of its own).
    explicit DBusDistributedNotificationCenter(QDBusConnection bus, QObject *parent = nullptr);
    ~DBusDistributedNotificationCenter() override;

    // Returns once the signal has left for the bus, so a post right before exit is not lost.
    bool post(const QString &name) override;

    // Answers the unix uid of a bus name (a sender's unique name, or "org.freedesktop.DBus" for
    // the bus itself), or nothing when the bus cannot tell.
    using SenderUidResolver = std::function<std::optional<uint>(const QString &sender)>;
    // Tests replace the bus query to play a sender of another user.
    void setSenderUidResolver(SenderUidResolver resolver);

private Q_SLOTS:
    void onPosted(const QString &name, const QDBusMessage &message);

private:
    bool senderIsSameUser(const QString &sender);

    QDBusConnection m_bus;
    bool m_connected = false;
    SenderUidResolver m_resolveUid;
    QHash<QString, uint> m_senderUids; // unique bus names are never reused on one bus
};

} // namespace ferrow
