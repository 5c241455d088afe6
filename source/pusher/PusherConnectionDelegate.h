#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

// The states of a push connection, as the delegate and the log see them.
enum class PusherConnectionState {
    connecting,
    connected,
    disconnecting,
    disconnected,
    reconnecting,
};

// The answer of the service to a channel authorization that did not give an authorization.
struct PusherAuthorizationResponse
{
    QUrl url;
    int statusCode = 0;

    // "<url> status <n>"; the URL carries no secret.
    QString description() const;
};

// What a push connection tells its owner. All calls come on the connection's thread.
class PusherConnectionDelegate
{
public:
    virtual ~PusherConnectionDelegate() = default;

    virtual void connectionStateDidChange(PusherConnectionState oldState, PusherConnectionState newState) = 0;
    virtual void didSubscribe(const QString &channelName) = 0;
    // The channel could not be authorized: the service's answer when one came, its body, and
    // the transport or format error.
    virtual void didFailToSubscribe(const QString &channelName, const std::optional<PusherAuthorizationResponse> &response,
                                    const std::optional<QByteArray> &data, const std::optional<Error> &error) = 0;
    virtual void didReceiveDebugMessage(const QString &message) = 0;
};

} // namespace ferrow
