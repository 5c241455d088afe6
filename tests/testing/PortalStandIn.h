#pragma once

#include "core/MailComposer.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QList>

namespace ferrow::test {

// Plays the desktop portal (org.freedesktop.portal.Desktop) on a bus: records every message
// sent to it, answers ComposeEmail with a request handle, and answers everything else, or
// everything at all for a portal without a mail backend, that it has no such interface.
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

    bool isRegistered() const { return m_registered; }
    const QList<QDBusMessage> &calls() const { return m_calls; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_calls.append(message);
        if (m_offersEmail && message.interface() == PortalMailComposer::Interface
            && message.member() == QLatin1String("ComposeEmail")) {
            const QDBusObjectPath handle(QStringLiteral("/org/freedesktop/portal/desktop/request/1/t"));
            connection.send(message.createReply(QVariant::fromValue(handle)));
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
