#pragma once

#include "KVTRestClientDeviceSecret.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// Builds the request with which the push client asks the service to authorize a private
// channel for its socket: POST "<API base>/pusher/auth" with the form fields socket_id and
// channel_name.
//
// The bearer and the device secret are read when each request is built, not when the builder is
// made: a reconnection after the credential was refreshed must authorize with the new token.
class PusherAuthRequestBuilder
{
public:
    // What authorizes the request, as it is at the moment.
    struct Credentials
    {
        std::optional<QString> bearer; // the whole "Authorization" value
        std::optional<kvt::KVTRestClientDeviceSecret> deviceSecret;
    };
    using CredentialSource = std::function<Credentials()>;

    struct Request
    {
        QNetworkRequest request;
        QByteArray body;
    };

    static constexpr int TimeoutInterval = 60; // seconds

    // `allowInvalidCertificates` follows the service host's entry of the host table, as the
    // SDK's own requests to that host do.
    PusherAuthRequestBuilder(QUrl authorizationURL, CredentialSource credentials, bool allowInvalidCertificates = false);

    // The SDK client's bearer and device secret, read at each call.
    static CredentialSource credentialsOf(kvt::KVTRestClient &client);

    const QUrl &authorizationURL() const { return m_authorizationURL; }
    bool allowInvalidCertificates() const { return m_allowInvalidCertificates; }
    Credentials currentCredentials() const;

    // Headers in this order: "Authorization" (when there is a bearer), "X-KVT-CLIENT" = "osx",
    // "X-DEVICE-DIGEST" and "X-DEVICE-UUID" (only with a device secret), and the form's content
    // type. Both form values are percent-encoded. Redirects are not followed: the request
    // carries the credential.
    Request requestFor(const QString &socketID, const QString &channelName) const;

private:
    QUrl m_authorizationURL;
    CredentialSource m_credentials;
    bool m_allowInvalidCertificates = false;
};

} // namespace ferrow
