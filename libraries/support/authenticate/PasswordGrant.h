#pragma once

#include "support/authenticate/AuthError.h"
#include "core/Result.h"

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"

#include <functional>
#include <variant>

namespace ferrow {

// The service's password grant over the process's SDK client, as the sign-in windows of FerrowOSX
// and FerrowAuthenticator send it, its failures turned into AuthError. No state; completions run
// on the main thread.
class PasswordGrant
{
public:
    using AuthenticateResult = Result<kvt::KVTOAuthCredential, AuthError>;
    using PublishResult = Result<std::monostate, PublishOnetimeTokenError>;

    PasswordGrant() = delete;

    // `wordCode` words the API error codes AuthError has no case of (see AuthError).
    static void authenticate(const kvt::KVTAuthParameter &parameter,
                             std::function<void(const AuthenticateResult &)> completion,
                             const AuthError::CodeWording &wordCode = {});
    // A grant without one-time token, for an account with counter-based tokens: the service
    // answers it by sending a new token and refusing with "require_hotp_onetime_token", which is
    // this operation's success. A grant that signs in is an alert failure with an empty message;
    // `signedIn` then runs after the completion.
    static void publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                    std::function<void(const PublishResult &)> completion,
                                    std::function<void()> signedIn = {});

    // What a failed grant reports: a cancelled request is `cancel`, whatever else it says.
    static AuthError authError(const Error &error, const AuthError::CodeWording &wordCode = {});
};

} // namespace ferrow
