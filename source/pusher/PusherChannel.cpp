/*
 * Maps event names to callbacks for one channel; handleEvent() looks up the name, runs its
 * callback and reports whether there was one.
 */
#include "pusher/PusherChannel.h"

namespace ferrow {

PusherChannel::PusherChannel(QString name)
    : m_name(std::move(name))
{
}

bool PusherChannel::isPrivate() const
{
    // Presence channels need an authorization as well, so they count as private here.
    return m_name.startsWith(QLatin1String("private-")) || m_name.startsWith(QLatin1String("presence-"));
}

void PusherChannel::bind(const QString &eventName, EventCallback callback)
{
    m_callbacks[eventName] = std::move(callback);
}

bool PusherChannel::handleEvent(const QString &eventName, const std::optional<QJsonValue> &data) const
{
    const auto found = m_callbacks.find(eventName);
    if (found == m_callbacks.end())
        return false;
    // A copy: the callback may bind or unbind on this channel.
    const EventCallback callback = found->second;
    callback(data);
    return true;
}

} // namespace ferrow
