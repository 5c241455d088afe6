#pragma once

#include <QJsonValue>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace ferrow {

// One channel of a push connection and the callbacks bound to its events. Made by
// PusherConnection::subscribe(); main thread only.
class PusherChannel
{
public:
    // The event's data, parsed from its JSON text; none when the event carried no data.
    using EventCallback = std::function<void(const std::optional<QJsonValue> &data)>;

    explicit PusherChannel(QString name);

    const QString &name() const { return m_name; }
    // Whether the service confirmed the subscription on the current connection.
    bool isSubscribed() const { return m_subscribed; }
    // Private channels need an authorization from the service before they can be joined.
    bool isPrivate() const;

    // One callback per event name; a later bind replaces the earlier one.
    void bind(const QString &eventName, EventCallback callback);
    void unbindAll() { m_callbacks.clear(); }

private:
    friend class PusherConnection;
    void setSubscribed(bool subscribed) { m_subscribed = subscribed; }
    // Runs the callback bound to the event; false when none is bound.
    bool handleEvent(const QString &eventName, const std::optional<QJsonValue> &data) const;

    QString m_name;
    bool m_subscribed = false;
    std::map<QString, EventCallback> m_callbacks;
};

} // namespace ferrow
