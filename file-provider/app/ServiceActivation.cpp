/*
 * Blocking D-Bus calls that get the provider's service running and have it serve a domain. Serving
 * builds on starting: once the bus reports the service started, its served domains are asked for,
 * and the domain is added only when it is not among them. The first call without a normal reply
 * ends the sequence, and its error becomes the outcome. Only the connection and the timeout are
 * kept, so every call asks the bus anew.
 */
#include "ServiceActivation.h"

#include "app/ProviderService.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace ferrow::provider {

namespace {

const QString BusName = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString ServiceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");

// Expects a reply that is not a normal answer. Only the bus's ServiceUnknown error counts as not
// installed; a timeout, for example, becomes Failed.
ServiceActivation::Outcome failed(const QDBusMessage &reply)
{
    // An error may come without a text; its name then serves as the reason.
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return {reply.errorName() == ServiceUnknown ? ServiceActivation::Outcome::NotInstalled : ServiceActivation::Outcome::Failed, text};
}

} // namespace

ServiceActivation::ServiceActivation(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus))
    , m_timeoutMs(timeoutMs)
{
}

bool ServiceActivation::isRunning() const
{
    // Without a connection the answer is false. A failed query also reads as false, the default
    // value of a bool reply.
    const QDBusConnectionInterface *interface = m_bus.isConnected() ? m_bus.interface() : nullptr;
    return interface && interface->isServiceRegistered(ProviderService::ServiceName).value();
}

ServiceActivation::Outcome ServiceActivation::start()
{
    if (!m_bus.isConnected())
        return {Outcome::Failed, QStringLiteral("no session bus")};
    QDBusMessage call = QDBusMessage::createMethodCall(BusName, BusPath, BusName, QStringLiteral("StartServiceByName"));
    // The call's flags must be an unsigned 32-bit integer; a plain 0 would be sent as a signed one
    // and not match the method's signature.
    call << ProviderService::ServiceName << 0u;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_timeoutMs);
    // The bus also answers normally when the service already runs, so that case is Done too.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failed(reply);
    return {};
}

ServiceActivation::Outcome ServiceActivation::serve(const QString &domain)
{
    if (const Outcome started = start(); !started.ok())
        return started;
    QDBusMessage domains = QDBusMessage::createMethodCall(ProviderService::ServiceName, ProviderService::ObjectPath,
                                                          ProviderService::ServiceName, QStringLiteral("Domains"));
    // The timeout applies to each call separately: with the default of 120 seconds, the three
    // calls can block for up to 360 seconds.
    const QDBusMessage served = m_bus.call(domains, QDBus::Block, m_timeoutMs);
    if (served.type() != QDBusMessage::ReplyMessage)
        return failed(served);
    QVariantMap listed;
    // The map arrives still marshalled, so it is unpacked here before its keys can be searched.
    served.arguments().value(0).value<QDBusArgument>() >> listed;
    if (listed.contains(domain))
        return {};
    QDBusMessage add = QDBusMessage::createMethodCall(ProviderService::ServiceName, ProviderService::ObjectPath,
                                                      ProviderService::ServiceName, QStringLiteral("AddDomain"));
    add << domain;
    const QDBusMessage added = m_bus.call(add, QDBus::Block, m_timeoutMs);
    if (added.type() != QDBusMessage::ReplyMessage)
        return failed(added);
    return {};
}

} // namespace ferrow::provider
