#include "DeviceAuthenticationURL.h"

#include "FerrowError.h"
#include "KVTHTTPError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow::authenticator {

namespace {

const QString DecodingErrorDomain = QStringLiteral("KVTDeviceAuthenticationURL.DecodingError");

} // namespace

Result<KVTDeviceAuthenticationURL, Error> KVTDeviceAuthenticationURL::decode(const QJsonValue &json)
{
    const QJsonValue url = json.toObject().value(QStringLiteral("url"));
    if (!json.isObject() || !url.isString()) {
        return Error(DecodingErrorDomain, 0,
                     {{Error::LocalizedDescriptionKey,
                       QStringLiteral("The data couldn't be read because it isn't in the correct format. (url: %1)")
                           .arg(url.isUndefined() ? QStringLiteral("missing") : QStringLiteral("expected a text"))}});
    }
    return KVTDeviceAuthenticationURL{url.toString()};
}

AuthURLFailure::AuthURLFailure(Kind kind, DeviceAuthorizationError error, Error cause)
    : m_kind(kind)
    , m_error(error)
    , m_cause(std::move(cause))
{
}

AuthURLFailure AuthURLFailure::fromError(const Error &error)
{
    if (DeviceAuthenticationURL::isDeviceAuthorizationFailure(error))
        return AuthURLFailure(Kind::device, DeviceAuthorizationError(*kvt::ferrowErrorCode(error)), error);
    if (DeviceAuthenticationURL::httpStatus(error) == 401)
        return AuthURLFailure(Kind::signedOut, DeviceAuthorizationError::unknown, error);
    return AuthURLFailure(Kind::unavailable, DeviceAuthorizationError::unknown, error);
}

AuthURLFailure AuthURLFailure::undecodable(const Error &error)
{
    return AuthURLFailure(Kind::unavailable, DeviceAuthorizationError::unknown, error);
}

int DeviceAuthenticationURL::httpStatus(const Error &error)
{
    if (kvt::isFerrowErrorDomain(error))
        return int(error.code());
    return kvt::KVTHTTPError::responseStatus(error);
}

bool DeviceAuthenticationURL::isDeviceAuthorizationFailure(const Error &error)
{
    if (!kvt::isFerrowErrorDomain(error))
        return false;
    const auto code = kvt::ferrowErrorCode(error);
    if (!code || (error.code() != 400 && error.code() != 401))
        return false;
    return DeviceAuthorizationError(*code) != DeviceAuthorizationError::unknown;
}

void DeviceAuthenticationURL::fetch(std::function<void(const FetchResult &)> completion)
{
    kvt::KVTRestClient::sharedClient().deviceAuthenticationURLWithSuccess(
        [completion](const QJsonValue &response) {
            // The answer's URL is a one-time secret: the log shows its shape only.
            QJsonObject shown = response.toObject();
            if (shown.contains(QStringLiteral("url")))
                shown.insert(QStringLiteral("url"), QStringLiteral("<redacted>"));
            LOG_DEBUG(QStringLiteral("object: ") + QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)));
            auto decoded = KVTDeviceAuthenticationURL::decode(response);
            if (!decoded) {
                LOG_DEBUG(QStringLiteral("error: ") + decoded.error().debugDescription());
                completion(FetchResult::failure(AuthURLFailure::undecodable(decoded.error())));
                return;
            }
            completion(FetchResult::success(std::move(decoded).value()));
        },
        [completion](const Error &error) {
            LOG_DEBUG(QStringLiteral("nsError: ") + error.debugDescription());
            completion(FetchResult::failure(AuthURLFailure::fromError(error)));
        });
}

void DeviceAuthenticationURL::checkApproval(std::function<void(const DeviceApprovalAnswer &)> answer)
{
    fetch([answer = std::move(answer)](const FetchResult &result) {
        if (result.ok()) {
            answer({DeviceApprovalAnswer::Kind::approved});
            return;
        }
        const AuthURLFailure &failure = result.error();
        switch (failure.kind()) {
        case AuthURLFailure::Kind::unavailable:
            // Not shown: the wait goes on.
            LOG_INFO(QStringLiteral("[DeviceAuthStateCheckerVC] Still waiting: ") + failure.cause().debugDescription());
            answer({DeviceApprovalAnswer::Kind::waiting});
            return;
        case AuthURLFailure::Kind::signedOut:
            answer({DeviceApprovalAnswer::Kind::signedOut});
            return;
        case AuthURLFailure::Kind::device:
            answer({DeviceApprovalAnswer::Kind::refused, failure.error()});
            return;
        }
    });
}

} // namespace ferrow::authenticator
