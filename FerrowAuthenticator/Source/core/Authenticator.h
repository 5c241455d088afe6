#pragma once

#include "support/authenticate/AuthError.h"
#include "support/authenticate/PasswordGrant.h"

#include "KVTAuthParameter.h"

#include <functional>

namespace ferrow::authenticator {

// The helper's password grant: the suite's grant (PasswordGrant) with the helper's own words for
// the error codes it has no case of, and its own texts for the cases it shows. No state;
// completions run on the main thread.
class Authenticator
{
public:
    using AuthenticateResult = PasswordGrant::AuthenticateResult;
    using PublishResult = PasswordGrant::PublishResult;

    Authenticator() = delete;

    static void authenticate(const kvt::KVTAuthParameter &parameter,
                             std::function<void(const AuthenticateResult &)> completion);
    static void publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                    std::function<void(const PublishResult &)> completion);

    // The case a failed grant stands for, as the helper words codes: its strings table's text of
    // the code, which is the code itself when the table has none.
    static AuthError authError(const Error &error);
    // What logs and alerts of the helper show for a failure.
    static QString message(const AuthError &error);
};

} // namespace ferrow::authenticator
