#pragma once

#include "support/authenticate/AuthError.h"
#include "support/authenticate/PasswordGrant.h"
#include "core/Result.h"
#include "sign-in/DeviceApprovalAnswer.h"

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"

#include "core/Error.h"

#include <functional>
#include <variant>

namespace ferrow {

// The sign-in screens' road to the SDK client: the password grant, the request for a new
// one-time token and the probe of the current enterprise, with the SDK's errors turned into
// AuthError. No state; every operation uses the process's shared client and reports through its
// completion on the main thread.
class Authenticator
{
public:
    using AuthenticateResult = PasswordGrant::AuthenticateResult;
    using PublishResult = PasswordGrant::PublishResult;
    using FetchResult = Result<std::monostate, Error>;

    Authenticator() = delete;

    // A user is remembered and the client's keychain holds a credential with an access token.
    static bool isAuthenticated();

    // The password grant; a success restarts the credential timer after the completion.
    static void authenticate(const kvt::KVTAuthParameter &parameter,
                             std::function<void(const AuthenticateResult &)> completion);
    // A password grant without one-time token, for an account with counter-based tokens: the
    // service answers it by sending a new token and refusing with "require_hotp_onetime_token",
    // which is this operation's success.
    static void publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                    std::function<void(const PublishResult &)> completion);
    // Success or failure of reading the current enterprise; the failure's error tells the
    // device-restriction refusals apart.
    static void fetchCurrentEnterprise(std::function<void(const FetchResult &)> completion);
    // The approval wait's check: the current enterprise, which the service hands out once the
    // device is permitted. A device refusal is told apart; any other failure is logged and means
    // waiting on.
    static void checkDeviceApproval(std::function<void(const DeviceApprovalAnswer &)> answer);

    // What a failed grant reports: a cancelled request is `cancel`, whatever else it says.
    static AuthError authError(const Error &error);
};

} // namespace ferrow
