/*
 * Declares a notification service for tests whose public slots are the methods callers reach over
 * D-Bus, while the other public functions are for the test itself.
 */
#pragma once

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ferrow::test {

// Plays the desktop's notification service: records Notify calls and sends the service's
// signals on request.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        uint id = 0;
        uint replacesId = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        QString appIcon;
    };

    explicit FakeNotificationServer(QDBusConnection bus, QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    ~FakeNotificationServer() override;

    bool isRegistered() const { return m_registered; }
    // Refers to the live list, which grows as further Notify calls are handled.
    const QList<Call> &calls() const { return m_calls; }

    void sendActionInvoked(uint id, const QString &actionKey);
    // The default reason 2 means, in the notification specification, that the user dismissed it.
    void sendNotificationClosed(uint id, uint reason = 2);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    // Qt sends the return value first and then the reference parameters, so the caller receives
    // four strings.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

private:
    QDBusConnection m_bus;
    QStringList m_capabilities;
    QList<Call> m_calls;
    // Starts at 1 because a replacesId of 0 means that nothing is replaced, so 0 must not be
    // handed out as a number.
    uint m_nextId = 1;
    bool m_registered = false;
};

} // namespace ferrow::test
