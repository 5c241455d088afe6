#include "Authenticator.h"

#include "authenticate/CredentialTimer.h"
#include "support/authenticate/UserSecretInfo.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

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
        if (result.ok())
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

void Authenticator::checkDeviceApproval(std::function<void(const DeviceApprovalAnswer &)> answer)
{
    fetchCurrentEnterprise([answer = std::move(answer)](const FetchResult &result) {
        if (result.ok()) {
            answer({DeviceApprovalAnswer::Kind::approved});
            return;
        }
        const Error &error = result.error();
        LOG_ERROR(QStringLiteral("[DeviceAuthStateCheckerVC] handleError: ") + error.debugDescription());
        const auto code = kvt::ferrowErrorCode(error);
        if (kvt::isDeviceAuthorizationError(error) && code) {
            answer({DeviceApprovalAnswer::Kind::refused, DeviceAuthorizationError(*code)});
            return;
        }
        // Network, server or token failures: the wait goes on.
        LOG_ERROR(error.localizedDescription());
        answer({DeviceApprovalAnswer::Kind::waiting});
    });
}

} // namespace ferrow
