#pragma once

#include "quorvane/DeviceAuthorizationError.h"
#include "core/Result.h"
#include "sign-in/DeviceApprovalAnswer.h"

#include "core/Error.h"

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace ferrow::authenticator {

// The service's answer to GET "/users/devices/auth_url": an object whose text member "url" is the
// one-time device-authorization URL. The URL is a secret of the user: it is never logged.
struct KVTDeviceAuthenticationURL
{
    QString url;

    // The answer, or a decoding error when "url" is missing or no text.
    static Result<KVTDeviceAuthenticationURL, Error> decode(const QJsonValue &json);
};

// Why the one-time URL was not handed out.
class AuthURLFailure
{
public:
    enum class Kind {
        // The service refused this device (400 or 401 with a device-restriction code): error()
        // says which refusal.
        device,
        // The service refused the sign-in itself (401 without a device code): the credential is
        // gone, only a new sign-in helps.
        signedOut,
        // Anything else: no connection, a server error, another status, an answer without a
        // URL. Trying again later may help.
        unavailable,
    };

    // The failure a failed request stands for.
    static AuthURLFailure fromError(const Error &error);
    // An answer that could not be read.
    static AuthURLFailure undecodable(const Error &error);

    Kind kind() const { return m_kind; }
    // The device refusal; `unknown` unless kind() is `device`.
    DeviceAuthorizationError error() const { return m_error; }
    // What went wrong, for logs and alerts.
    const Error &cause() const { return m_cause; }

private:
    AuthURLFailure(Kind kind, DeviceAuthorizationError error, Error cause);

    Kind m_kind;
    DeviceAuthorizationError m_error;
    Error m_cause;
};

// Asks the service for the one-time device-authorization URL, with the bearer and the device
// headers the SDK client holds (the caller installs the device secret). The service refuses until
// this device is registered and permitted, which makes the request the approval probe as well.
class DeviceAuthenticationURL
{
public:
    using FetchResult = Result<KVTDeviceAuthenticationURL, AuthURLFailure>;

    DeviceAuthenticationURL() = delete;

    // Completes once, on the main thread.
    static void fetch(std::function<void(const FetchResult &)> completion);
    // The approval wait's check: a URL handed out means the device is permitted; failures that
    // are no refusal (logged) mean waiting on.
    static void checkApproval(std::function<void(const DeviceApprovalAnswer &)> answer);

    // An API error of status 400 or 401 whose code is one of the device-restriction codes.
    static bool isDeviceAuthorizationFailure(const Error &error);
    // The HTTP status a failed request carries; 0 when it got no answer.
    static int httpStatus(const Error &error);
};

} // namespace ferrow::authenticator
