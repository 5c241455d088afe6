#pragma once

#include "core/MailComposer.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QList>
#include <QVariantMap>

namespace ferrow::test {

// Plays the desktop portal (org.freedesktop.portal.Desktop) on a bus: records every message
// sent to it, answers ComposeEmail with its request's handle (named, as the portal names it,
// after the caller and the "handle_token" it sent) and then the request's Response with the code
// of mailResponse (0 by default; 2 is the GTK backend's answer when no mail program is there),
// and answers everything else, or everything at all for a portal without a mail backend, that it
// has no such interface.
class PortalStandIn : public QDBusVirtualObject
{
public:
    PortalStandIn(QDBusConnection bus, bool offersEmail)
        : m_bus(std::move(bus))
        , m_offersEmail(offersEmail)
    {
        m_registered = m_bus.registerVirtualObject(PortalMailComposer::ObjectPath, this)
            && m_bus.registerService(PortalMailComposer::Service);
    }
    ~PortalStandIn() override
    {
        m_bus.unregisterService(PortalMailComposer::Service);
        m_bus.unregisterObject(PortalMailComposer::ObjectPath);
    }
    PortalStandIn(const PortalStandIn &) = delete;
    PortalStandIn &operator=(const PortalStandIn &) = delete;

    // The Response code of the mail requests that follow.
    uint mailResponse = 0;

    bool isRegistered() const { return m_registered; }
    const QList<QDBusMessage> &calls() const { return m_calls; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_calls.append(message);
        if (m_offersEmail && message.interface() == PortalMailComposer::Interface
            && message.member() == QLatin1String("ComposeEmail")) {
            const QVariantMap options = message.arguments().size() > 1
                ? qdbus_cast<QVariantMap>(message.arguments().at(1)) : QVariantMap();
            QString sender = message.service().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString token = options.value(QStringLiteral("handle_token"), QStringLiteral("t")).toString();
            const QDBusObjectPath handle(QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender
                                         + QLatin1Char('/') + token);
            connection.send(message.createReply(QVariant::fromValue(handle)));
            QDBusMessage response = QDBusMessage::createTargetedSignal(
                message.service(), handle.path(), QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << mailResponse << QVariantMap();
            connection.send(response);
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface")));
        }
        return true;
    }

private:
    QDBusConnection m_bus;
    bool m_offersEmail;
    bool m_registered = false;
    QList<QDBusMessage> m_calls;
};

} // namespace ferrow::test
