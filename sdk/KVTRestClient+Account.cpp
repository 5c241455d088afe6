#include "KVTRestClient.h"

#include "KVTEndpointPath.h"

namespace kvt {

QString KVTRestClient::composeParameterWithFields(const QStringList &fields, const QStringList &fieldsOptions)
{
    if (fields.isEmpty())
        return {};
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("fields"), fields.join(QLatin1Char(',')));
    if (!fieldsOptions.isEmpty())
        addQueryValue(query, QStringLiteral("fields_options"), fieldsOptions.join(QLatin1Char(',')));
    return QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
}

void KVTRestClient::userWithID(const QString &userID, const QStringList &fields, const QStringList &fieldsOption,
                               Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/users/").segment(userID, "user identifier").text(composeParameterWithFields(fields, fieldsOption));
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::userWithID(const QString &userID, Success success, Failure failure)
{
    userWithID(userID, {QStringLiteral("comment")}, {QStringLiteral("comment_count_only")}, std::move(success),
               std::move(failure));
}

void KVTRestClient::currentUserWithFields(const QStringList &fields, const QStringList &fieldsOption, Success success,
                                          Failure failure)
{
    userWithID(QStringLiteral("me"), fields, fieldsOption, std::move(success), std::move(failure));
}

void KVTRestClient::currentUserWithSuccess(Success success, Failure failure)
{
    userWithID(QStringLiteral("me"), std::move(success), std::move(failure));
}

void KVTRestClient::usersWithSuccess(Success success, Failure failure)
{
    getObfuscated(QStringLiteral("/users/obfuscated_index"), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::groupsWithEnterpriseID(const QString &enterpriseID, Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/enterprises/").segment(enterpriseID, "enterprise identifier").text(u"/groups/obfuscated_index");
    if (path.check(failure))
        getObfuscated(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::enterpriseWithID(const QString &enterpriseID, Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/enterprises/").segment(enterpriseID, "enterprise identifier");
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::currentEnterpriseWithSuccess(Success success, Failure failure)
{
    enterpriseWithID(QStringLiteral("current"), std::move(success), std::move(failure));
}

void KVTRestClient::backendInfoWithSuccess(Success success, Failure failure)
{
    get(QStringLiteral("/appinfo"), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::updateAppInformationWithUserID(const QString &userID, const QJsonObject &parameters,
                                                   Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/users/").segment(userID, "user identifier");
    if (path.check(failure))
        put(path.path(), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::postUserDeviceWithParameter(const KVTUserDeviceRequestParameter &parameter, Success success,
                                                Failure failure)
{
    post(QStringLiteral("/users/devices"), QJsonObject::fromVariantMap(parameter.dictionary()), std::move(success),
         std::move(failure));
}

void KVTRestClient::deviceAuthenticationURLWithSuccess(Success success, Failure failure)
{
    get(QStringLiteral("/users/devices/auth_url"), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::pusherAuthenticateWithChannel(const QString &channel, const QString &socketID, Success success,
                                                  Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/pusher/auth").require(channel, "channel name").require(socketID, "socket identifier");
    if (path.check(failure)) {
        post(path.path(), QJsonObject{{QStringLiteral("channel"), channel}, {QStringLiteral("socket_id"), socketID}},
             std::move(success), std::move(failure));
    }
}

} // namespace kvt
