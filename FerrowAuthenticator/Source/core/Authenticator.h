#pragma once

#include "AuthError.h"

#include "authenticate/Result.h"

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"

#include <functional>
#include <variant>

namespace ferrow::authenticator {

// The helper's password grant over the process's SDK client, its failures turned into AuthError.
// No state; completions run on the main thread.
class Authenticator
{
public:
    using AuthenticateResult = Result<kvt::KVTOAuthCredential, AuthError>;
    using PublishResult = Result<std::monostate, PublishOnetimeTokenError>;

    Authenticator() = delete;

    static void authenticate(const kvt::KVTAuthParameter &parameter,
                             std::function<void(const AuthenticateResult &)> completion);
    // A grant without a one-time token, so that the service sends a new one: its refusal with
    // "require_hotp_onetime_token" is this operation's success; a grant that signs in is an
    // alert failure with an empty message (the credential is not used).
    static void publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                    std::function<void(const PublishResult &)> completion);
};

} // namespace ferrow::authenticator
