/*
 * Turns a socket id and a channel name into the form request that asks for a channel
 * authorization. The credentials come from a callable that requestFor() runs once per request, so
 * one request uses a single reading of bearer and device secret. Sending is left to the caller,
 * which gets the headers and the body as a pair.
 */
#include "pusher/PusherAuthRequestBuilder.h"

#include "KVTRestClient.h"

namespace ferrow {

PusherAuthRequestBuilder::PusherAuthRequestBuilder(QUrl authorizationURL, CredentialSource credentials,
                                                   bool allowInvalidCertificates)
    : m_authorizationURL(std::move(authorizationURL))
    , m_credentials(std::move(credentials))
    , m_allowInvalidCertificates(allowInvalidCertificates)
{
}

PusherAuthRequestBuilder::CredentialSource PusherAuthRequestBuilder::credentialsOf(kvt::KVTRestClient &client)
{
    // Holds the client by reference, so the client must outlive each copy of the returned
    // callable.
    return [&client] { return Credentials{client.bearerString(), client.currentDeviceSecret()}; };
}

PusherAuthRequestBuilder::Credentials PusherAuthRequestBuilder::currentCredentials() const
{
    // Calling an empty std::function would throw; without a source the request simply goes out
    // with no credential headers.
    return m_credentials ? m_credentials() : Credentials{};
}

PusherAuthRequestBuilder::Request PusherAuthRequestBuilder::requestFor(const QString &socketID,
                                                                       const QString &channelName) const
{
    const Credentials credentials = currentCredentials();
    QNetworkRequest request(m_authorizationURL);
    // Qt takes milliseconds here: 60 * 1000 = 60000.
    request.setTransferTimeout(TimeoutInterval * 1000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (credentials.bearer)
        request.setRawHeader("Authorization", credentials.bearer->toUtf8());
    request.setRawHeader("X-KVT-CLIENT", "osx");
    if (credentials.deviceSecret) {
        request.setRawHeader("X-DEVICE-DIGEST", credentials.deviceSecret->digest().toUtf8());
        request.setRawHeader("X-DEVICE-UUID", credentials.deviceSecret->uuid().toUtf8());
    }
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    // Encoded, so that a "&" or "=" in a name cannot add or change a field of the form.
    const QByteArray body = QByteArray("socket_id=") + QUrl::toPercentEncoding(socketID)
        + QByteArray("&channel_name=") + QUrl::toPercentEncoding(channelName);
    // For socket "12.3" and channel "private-a@b" the body is
    // "socket_id=12.3&channel_name=private-a%40b".
    return Request{request, body};
}

} // namespace ferrow
