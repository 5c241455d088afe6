/*
 * Sends the password grant through the shared SDK client and turns its two callbacks into one
 * Result. Both operations make the same kind of request but read the answer in opposite ways:
 * authenticate() succeeds with a credential, while publishOnetimeToken() succeeds on one
 * particular refusal. Failures, cancellations included, are logged before they are sorted.
 */
#include "PasswordGrant.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow {

namespace {

void logFailure(const Error &error)
{
    LOG_ERROR(QStringLiteral("[Authenticator] failure: %1 domain:%2").arg(error.localizedDescription(), error.domain()));
}

} // namespace

AuthError PasswordGrant::authError(const Error &error, const AuthError::CodeWording &wordCode)
{
    // This test has to come first, because the AuthError constructor does not look for
    // cancellation and would file it under another kind.
    if (error.isCancellation())
        return AuthError::cancel();
    return AuthError(error, wordCode);
}

void PasswordGrant::authenticate(const kvt::KVTAuthParameter &parameter,
                                 std::function<void(const AuthenticateResult &)> completion,
                                 const AuthError::CodeWording &wordCode)
{
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter,
        [completion](const kvt::KVTOAuthCredential &credential) {
            LOG_INFO(QStringLiteral("[Authenticator] authenticate successfully."));
            completion(AuthenticateResult::success(credential));
        },
        [completion, wordCode](const Error &error) {
            logFailure(error);
            completion(AuthenticateResult::failure(authError(error, wordCode)));
        });
}

void PasswordGrant::publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                        std::function<void(const PublishResult &)> completion,
                                        std::function<void()> signedIn)
{
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter,
        [completion, signedIn](const kvt::KVTOAuthCredential &) {
            completion(PublishResult::failure(PublishOnetimeTokenError::alert(QString())));
            // The callback is optional, and calling an empty std::function would throw.
            if (signedIn)
                signedIn();
        },
        [completion](const Error &error) {
            logFailure(error);
            // Cancellation is ruled out first, then the one code that counts as success. An error
            // without a service code does not equal that code and ends as an alert with its
            // description.
            if (error.isCancellation())
                completion(PublishResult::failure(PublishOnetimeTokenError::cancel()));
            else if (kvt::ferrowErrorCode(error) == kvt::FerrowErrorCodeRequireHotpOnetimeToken)
                completion(PublishResult::success());
            else
                completion(PublishResult::failure(PublishOnetimeTokenError::alert(error.localizedDescription())));
        });
}

} // namespace ferrow
