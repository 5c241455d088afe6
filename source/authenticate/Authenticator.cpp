#include "Authenticator.h"

#include "authenticate/CredentialTimer.h"
#include "authenticate/UserSecretInfo.h"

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

bool Authenticator::isAuthenticated()
{
    return UserSecretInfo::get().has_value() && kvt::KVTRestClient::sharedClient().isAuthenticated();
}

AuthError Authenticator::authError(const Error &error)
{
    if (error.isCancellation())
        return AuthError::cancel();
    return AuthError(error);
}

void Authenticator::authenticate(const kvt::KVTAuthParameter &parameter,
                                 std::function<void(const AuthenticateResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter,
        [completion](const kvt::KVTOAuthCredential &credential) {
            completion(AuthenticateResult::success(credential));
            CredentialTimer::shared().update();
        },
        [completion](const Error &error) {
            logFailure(error);
            completion(AuthenticateResult::failure(authError(error)));
        });
}

void Authenticator::publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                        std::function<void(const PublishResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().authenticateWithParameter(
        parameter,
        [completion](const kvt::KVTOAuthCredential &) {
            completion(PublishResult::failure(PublishOnetimeTokenError::alert(QString())));
            CredentialTimer::shared().update();
        },
        [completion](const Error &error) {
            logFailure(error);
            if (error.isCancellation()) {
                completion(PublishResult::failure(PublishOnetimeTokenError::cancel()));
            } else if (kvt::ferrowErrorCode(error) == kvt::FerrowErrorCodeRequireHotpOnetimeToken) {
                completion(PublishResult::success());
            } else {
                completion(PublishResult::failure(PublishOnetimeTokenError::alert(error.localizedDescription())));
            }
        });
}

void Authenticator::fetchCurrentEnterprise(std::function<void(const FetchResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().currentEnterpriseWithSuccess(
        [completion](const QJsonValue &) { completion(FetchResult::success()); },
        [completion](const Error &error) { completion(FetchResult::failure(error)); });
}

} // namespace ferrow
