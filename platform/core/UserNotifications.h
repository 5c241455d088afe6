#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// A button of a notice, beside the click on the notice itself: `key` is what the action handler
// gets, `title` what the button says.
struct UserNotificationAction
{
    QString key;
    QString title;
};

// One notice for the desktop's notification list.
struct UserNotification
{
    QString title;
    std::optional<QString> subtitle;
    QString informativeText;
    // Lets the activation handler tell notices apart; none for notices nobody reacts to.
    std::optional<QString> identifier;
    // Notices of one event share a tag: a later one takes the place of an earlier one the desktop
    // still shows, rather than standing beside it.
    std::optional<QString> tag;
    // Path of an image file shown with the notice.
    std::optional<QString> contentImage;
    // The icon of the program the notice comes from (a theme icon name, or an image file's path);
    // none: the program's own (UserNotifications::setProgramIcon()).
    std::optional<QString> appIcon;
    bool playsDefaultSound = true;
    // How far the work the notice follows has come, 0-100, for services that draw a bar ("value");
    // not sent to those that would draw the bar in place of the texts (notify-osd's kind).
    std::optional<int> progressPercent;
    // Buttons the desktop shows with the notice where it can show buttons; a press reaches the
    // action handler of the notice's identifier. None where the desktop cannot.
    QList<UserNotificationAction> actions;
    QDateTime deliveryDate;
    // What the program attached for itself; handed back with the notice when it is clicked,
    // never shown nor sent to the desktop.
    QVariantMap userInfo;

    // For logs: title and identifier only. Texts may carry share-link URLs, which are secrets.
    QString description() const;
};

// The desktop's user notifications. Every notice is shown, whether or not one of the
// program's windows is active. When the user clicks a notice, the activation handler gets it;
// when the user presses one of its buttons, the action handler set for its identifier does.
//
//   UserNotifications::shared()->setActivationHandler([](const UserNotification &n) { ... });
//   UserNotifications::shared()->setActionHandler(id, [](const QString &key) { ... });
//   UserNotifications::shared()->deliver(notice);
//
// Main thread only. Tests install RecordingUserNotifications (platform_testing) or a
// DBusUserNotifications on a bus of their own.
class UserNotifications
{
public:
    using ActivationHandler = std::function<void(const UserNotification &)>;
    using ActionHandler = std::function<void(const QString &actionKey)>;

    virtual ~UserNotifications() = default;

    // The session bus's notification service unless a test installed another.
    static std::shared_ptr<UserNotifications> shared();
    static void setShared(std::shared_ptr<UserNotifications> notifications);
    // The icon (a theme icon name, or an image file's path) and the desktop entry id (without
    // ".desktop") of this program, which its notices carry so that the desktop shows them with
    // the program's icon and under its entry. ProgramIdentity sets them for a program with windows.
    static void setProgramIcon(const QString &icon, const QString &desktopEntryId = QString());
    static QString programIcon();
    static QString programDesktopEntry();

    // Hands the notice to the desktop; returns at once.
    virtual void deliver(const UserNotification &notification) = 0;

    // A click on a notice reaches `handler`. Without one, a notice offers nothing to click.
    void setActivationHandler(ActivationHandler handler) { m_activationHandler = std::move(handler); }
    // What the desktop labels the click with where it shows it as a button (the caller's
    // localized "Open"; "Open" until set).
    void setActivationTitle(const QString &title) { m_activationTitle = title; }

    // `handler` gets the key of each button pressed on a notice whose identifier is
    // `identifier`, until it is removed. Each user of the notifications keeps to its own
    // identifiers.
    void setActionHandler(const QString &identifier, ActionHandler handler);
    void removeActionHandler(const QString &identifier);

protected:
    bool hasActivationHandler() const { return bool(m_activationHandler); }
    const QString &activationTitle() const { return m_activationTitle; }
    // Runs the activation handler for a clicked notice.
    void activate(const UserNotification &notification);
    // Runs the action handler of the notice's identifier for a pressed button of the notice.
    void invokeAction(const UserNotification &notification, const QString &actionKey);

private:
    ActivationHandler m_activationHandler;
    QString m_activationTitle = QStringLiteral("Open");
    QHash<QString, ActionHandler> m_actionHandlers;
};

// The freedesktop.org notification service ("org.freedesktop.Notifications") over D-Bus.
// A notice offers its "default" action while an activation handler is set (some services
// show it as a button with the activation title), so a click comes back as ActionInvoked
// with that key, and its buttons as actions of their keys when the service lists "actions" among its
// capabilities (a service without them shows none); the notice is forgotten when the service
// reports it closed. Signals are only taken
// from the current owner of the service name, and only for notices this object sent.
// When no service runs (and none can be started by the bus), the notice is written to the
// log instead.
class DBusUserNotifications : public QObject, public UserNotifications
{
    Q_OBJECT

public:
    static const QString Service;   // "org.freedesktop.Notifications"
    static const QString ObjectPath; // "/org/freedesktop/Notifications"
    static const QString Interface; // "org.freedesktop.Notifications"

    // `applicationName` is what the service shows as the sender; empty: the application's name.
    explicit DBusUserNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QString applicationName = QString(), QObject *parent = nullptr);
    ~DBusUserNotifications() override;

    void deliver(const UserNotification &notification) override;

    // Notices sent and not yet reported closed.
    int openNotificationCount() const { return int(m_open.size()); }

    // `text` with each control and bidirectional character (isControlOrBidi: line breaks, escape,
    // bell, NUL, marks, embeddings, overrides and isolates) shown as U+FFFD, so that it can
    // neither reorder what follows it, start a line of its own nor cut the text short.
    static QString neutralized(QString text);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void withCapabilities(std::function<void(bool serverRuns)> next);
    void notify(const UserNotification &notification);
    void logUnshown(const UserNotification &notification, const QString &why) const;

    QDBusConnection m_bus;
    QString m_applicationName;
    std::optional<QStringList> m_capabilities; // asked once, on the first delivery
    QHash<uint, UserNotification> m_open;
    // Per tag: the number of its notice on the desktop (0 while its first Notify is answered),
    // and the newest notice that waits for that number to replace it.
    QHash<QString, uint> m_tagged;
    QHash<QString, UserNotification> m_waitingForTag;
};

} // namespace ferrow
