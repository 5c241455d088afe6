#include "UserNotifications.h"

#include "DisplayText.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <mutex>

FERROW_LOG_TAG("UserNotifications");

namespace ferrow {

namespace {
std::mutex g_sharedUserNotificationsMutex;
std::shared_ptr<UserNotifications> g_sharedUserNotifications;
QString g_programIcon;
QString g_programDesktopEntry;

const QString DefaultActionKey = QStringLiteral("default");

// The service is absent and the bus could not start one.
bool isNoServer(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected
        || error.name() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}
} // namespace

QString UserNotification::description() const
{
    return QStringLiteral("<UserNotification: title=\"%1\"; identifier=%2>")
        .arg(title, identifier ? QStringLiteral("\"%1\"").arg(*identifier) : QStringLiteral("(none)"));
}

std::shared_ptr<UserNotifications> UserNotifications::shared()
{
    std::lock_guard lock(g_sharedUserNotificationsMutex);
    if (!g_sharedUserNotifications) {
        auto notifications = std::make_shared<DBusUserNotifications>();
        // D-Bus signals are delivered on the object's thread: the main thread's.
        if (QCoreApplication *app = QCoreApplication::instance(); app && notifications->thread() != app->thread())
            notifications->moveToThread(app->thread());
        g_sharedUserNotifications = notifications;
    }
    return g_sharedUserNotifications;
}

void UserNotifications::setShared(std::shared_ptr<UserNotifications> notifications)
{
    std::lock_guard lock(g_sharedUserNotificationsMutex);
    g_sharedUserNotifications = std::move(notifications);
}

void UserNotifications::setProgramIcon(const QString &icon, const QString &desktopEntryId)
{
    std::lock_guard lock(g_sharedUserNotificationsMutex);
    g_programIcon = icon;
    g_programDesktopEntry = desktopEntryId;
}

QString UserNotifications::programIcon()
{
    std::lock_guard lock(g_sharedUserNotificationsMutex);
    return g_programIcon;
}

QString UserNotifications::programDesktopEntry()
{
    std::lock_guard lock(g_sharedUserNotificationsMutex);
    return g_programDesktopEntry;
}

void UserNotifications::activate(const UserNotification &notification)
{
    if (m_activationHandler)
        m_activationHandler(notification);
}

void UserNotifications::setActionHandler(const QString &identifier, ActionHandler handler)
{
    m_actionHandlers.insert(identifier, std::move(handler));
}

void UserNotifications::removeActionHandler(const QString &identifier)
{
    m_actionHandlers.remove(identifier);
}

void UserNotifications::invokeAction(const UserNotification &notification, const QString &actionKey)
{
    if (!notification.identifier)
        return;
    // A copy: the handler may remove itself.
    const ActionHandler handler = m_actionHandlers.value(*notification.identifier);
    if (handler)
        handler(actionKey);
}

const QString DBusUserNotifications::Service = QStringLiteral("org.freedesktop.Notifications");
const QString DBusUserNotifications::ObjectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString DBusUserNotifications::Interface = QStringLiteral("org.freedesktop.Notifications");

DBusUserNotifications::DBusUserNotifications(QDBusConnection bus, QString applicationName, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_applicationName(applicationName.isEmpty() ? QCoreApplication::applicationName() : std::move(applicationName))
{
    if (!m_bus.isConnected()) {
        TLOG_WARN(QStringLiteral("no session bus: %1").arg(m_bus.lastError().message()));
        return;
    }
    // Naming the service makes the bus match only signals of its current owner.
    m_bus.connect(Service, ObjectPath, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(Service, ObjectPath, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

DBusUserNotifications::~DBusUserNotifications()
{
    if (m_bus.isConnected()) {
        m_bus.disconnect(Service, ObjectPath, Interface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
        m_bus.disconnect(Service, ObjectPath, Interface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    }
}

void DBusUserNotifications::deliver(const UserNotification &notification)
{
    if (!m_bus.isConnected()) {
        logUnshown(notification, QStringLiteral("no session bus"));
        return;
    }
    withCapabilities([this, notification](bool serverRuns) {
        if (serverRuns)
            notify(notification);
        else
            logUnshown(notification, QStringLiteral("no notification server"));
    });
}

void DBusUserNotifications::withCapabilities(std::function<void(bool)> next)
{
    if (m_capabilities) {
        next(true);
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(Service, ObjectPath, Interface,
                                                             QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, next = std::move(next)](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            if (isNoServer(reply.error())) {
                next(false);
                return;
            }
            // A server that cannot list what it does still shows plain notices.
            TLOG_WARN(QStringLiteral("GetCapabilities failed: %1").arg(reply.error().message()));
            m_capabilities = QStringList();
        } else if (!m_capabilities) {
            m_capabilities = reply.value();
        }
        next(true);
    });
}

QString DBusUserNotifications::neutralized(QString text)
{
    for (QChar &c : text) {
        if (isControlOrBidi(c))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

void DBusUserNotifications::notify(const UserNotification &notification)
{
    uint replacesId = 0;
    if (notification.tag) {
        const auto tagged = m_tagged.constFind(*notification.tag);
        if (tagged != m_tagged.cend() && *tagged == 0) {
            // The notice it replaces has no number yet: it goes once the number is known.
            m_waitingForTag.insert(*notification.tag, notification);
            return;
        }
        if (tagged != m_tagged.cend())
            replacesId = *tagged;
        m_tagged.insert(*notification.tag, 0);
    }

    // Names come from the service: a control or bidirectional character in one must not turn the
    // rest of the text around, start a line of its own or end the text, so that a name shows as
    // another or as a message of its own. The line break between subtitle and text is ours.
    const QString title = neutralized(notification.title);
    QString body = notification.subtitle && !notification.subtitle->isEmpty()
        ? neutralized(*notification.subtitle) + QLatin1Char('\n') + neutralized(notification.informativeText)
        : neutralized(notification.informativeText);
    // A server that reads markup would take "<" and "&" in file names or URLs as tags.
    if (m_capabilities && m_capabilities->contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();

    // The program's icon, as notification servers take it: a theme icon's name or a file URI;
    // and its desktop entry, which servers also take the icon and the name from.
    QString appIcon = notification.appIcon.value_or(programIcon());
    if (appIcon.startsWith(QLatin1Char('/')))
        appIcon = QUrl::fromLocalFile(appIcon).toString(QUrl::FullyEncoded);
    QVariantMap hints;
    if (const QString entry = programDesktopEntry(); !entry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), entry);
    if (notification.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    if (notification.contentImage && !notification.contentImage->isEmpty())
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(*notification.contentImage).toString());
    // Servers of notify-osd's kind (they list its icon-only layout; xfce4-notifyd is one) draw a
    // notice with a value as a bare gauge, as for the volume, without its title, text or buttons:
    // theirs show the text instead.
    const bool valueHidesText = m_capabilities && m_capabilities->contains(QStringLiteral("x-canonical-private-icon-only"));
    if (notification.progressPercent && !valueHidesText)
        hints.insert(QStringLiteral("value"), std::clamp(*notification.progressPercent, 0, 100));

    // The click is offered only where something answers it: a button that does nothing is a lie.
    QStringList actions;
    if (hasActivationHandler())
        actions << DefaultActionKey << neutralized(activationTitle());
    if (m_capabilities && m_capabilities->contains(QStringLiteral("actions"))) {
        for (const UserNotificationAction &action : notification.actions) {
            if (action.key != DefaultActionKey)
                actions << action.key << neutralized(action.title);
        }
    }

    QDBusMessage call = QDBusMessage::createMethodCall(Service, ObjectPath, Interface, QStringLiteral("Notify"));
    call << m_applicationName << replacesId << appIcon << title << body << actions << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            if (isNoServer(reply.error()))
                m_capabilities.reset(); // ask again: a server may come later
            logUnshown(notification, reply.error().message());
            if (notification.tag)
                m_tagged.remove(*notification.tag);
        } else {
            m_open.insert(reply.value(), notification);
            if (notification.tag)
                m_tagged.insert(*notification.tag, reply.value());
        }
        if (notification.tag) {
            if (const auto waiting = m_waitingForTag.find(*notification.tag); waiting != m_waitingForTag.end()) {
                const UserNotification next = *waiting;
                m_waitingForTag.erase(waiting);
                notify(next);
            }
        }
    });
}

void DBusUserNotifications::logUnshown(const UserNotification &notification, const QString &why) const
{
    TLOG_INFO(QStringLiteral("not shown (%1): %2").arg(why, notification.description()));
}

void DBusUserNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_open.constFind(id);
    if (it == m_open.cend())
        return;
    const UserNotification notification = *it;
    if (actionKey == DefaultActionKey) {
        activate(notification);
        return;
    }
    // Only a button the notice shown under this number has.
    const bool offered = std::any_of(notification.actions.cbegin(), notification.actions.cend(),
                                     [&](const UserNotificationAction &action) { return action.key == actionKey; });
    if (offered)
        invokeAction(notification, actionKey);
}

void DBusUserNotifications::onNotificationClosed(uint id, uint /*reason*/)
{
    const auto it = m_open.constFind(id);
    if (it == m_open.cend())
        return;
    if (it->tag && m_tagged.value(*it->tag) == id)
        m_tagged.remove(*it->tag);
    m_open.erase(it);
}

} // namespace ferrow
