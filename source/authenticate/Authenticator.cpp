#include "Authenticator.h"

#include "authenticate/CredentialTimer.h"
#include "authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

namespace ferrow {

bool Authenticator::isAuthenticated()
{
    return UserSecretInfo::get().has_value() && kvt::KVTRestClient::sharedClient().isAuthenticated();
}

AuthError Authenticator::authError(const Error &error)
{
    return PasswordGrant::authError(error);
}

void Authenticator::authenticate(const kvt::KVTAuthParameter &parameter,
                                 std::function<void(const AuthenticateResult &)> completion)
{
    PasswordGrant::authenticate(parameter, [completion](const AuthenticateResult &result) {
        completion(result);
        if (result.isSuccess())
            CredentialTimer::shared().update();
    });
}

void Authenticator::publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                        std::function<void(const PublishResult &)> completion)
{
    // A grant that signed in after all holds a fresh credential, which the timer keeps fresh.
    PasswordGrant::publishOnetimeToken(parameter, std::move(completion), [] { CredentialTimer::shared().update(); });
}

void Authenticator::fetchCurrentEnterprise(std::function<void(const FetchResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().currentEnterpriseWithSuccess(
        [completion](const QJsonValue &) { completion(FetchResult::success()); },
        [completion](const Error &error) { completion(FetchResult::failure(error)); });
}

} // namespace ferrow
