#include "Authenticator.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow::authenticator {

namespace {

void logFailure(const Error &error)
{
    LOG_ERROR(QStringLiteral("[Authenticator] failure: %1 domain: %2").arg(error.localizedDescription(), error.domain()));
}

} // namespace

void Authenticator::authenticate(const kvt::KVTAuthParameter &parameter,
                                 std::function<void(const AuthenticateResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter,
        [completion](const kvt::KVTOAuthCredential &credential) {
            LOG_INFO(QStringLiteral("[Authenticator] authenticate successfully."));
            completion(AuthenticateResult::success(credential));
        },
        [completion](const Error &error) {
            logFailure(error);
            completion(AuthenticateResult::failure(error.isCancellation() ? AuthError::cancel() : AuthError(error)));
        });
}

void Authenticator::publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                        std::function<void(const PublishResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter,
        [completion](const kvt::KVTOAuthCredential &) {
            completion(PublishResult::failure(PublishOnetimeTokenError::alert(QString())));
        },
        [completion](const Error &error) {
            logFailure(error);
            if (error.isCancellation())
                completion(PublishResult::failure(PublishOnetimeTokenError::cancel()));
            else if (kvt::ferrowErrorCode(error) == kvt::FerrowErrorCodeRequireHotpOnetimeToken)
                completion(PublishResult::success());
            else
                completion(PublishResult::failure(PublishOnetimeTokenError::alert(error.localizedDescription())));
        });
}

} // namespace ferrow::authenticator
