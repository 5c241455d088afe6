#include "OAuthEndpoints.h"

#include "DevService.h"
#include "DevServiceState.h"
#include "HttpJson.h"

#include <QJsonDocument>

#include <httplib.h>

namespace ferrow::dev {

namespace {

OAuthEndpoints::Answer refusal(int status, const QString &error, const QString &description)
{
    return {status, QJsonObject{{QStringLiteral("error"), error},
                                {QStringLiteral("error_description"), description}}};
}

OAuthEndpoints::Answer invalidResourceOwner()
{
    return refusal(400, QStringLiteral("invalid_resource_owner"),
                   QStringLiteral("The provided resource owner credentials are not valid, or resource owner cannot be found."));
}

OAuthEndpoints::Answer grantAnswer(const DevServiceState &state, const AccessGrant &grant)
{
    const QJsonObject user = state.user(grant.login).value_or(QJsonObject());
    return {200, QJsonObject{
        {QStringLiteral("access_token"), grant.accessToken},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("refresh_token"), grant.refreshToken},
        {QStringLiteral("expires_in"), grant.expiresIn()},
        {QStringLiteral("created_at"), grant.issuedAt.toSecsSinceEpoch()},
        {QStringLiteral("login"), grant.login},
        {QStringLiteral("email"), user.value(QStringLiteral("email"))},
    }};
}

} // namespace

void OAuthEndpoints::install(DevService &service)
{
    service.post("/oauth/token", [&service](const httplib::Request &request, httplib::Response &response) {
        QMap<QString, QString> fields = http::formFields(request);
        if (fields.isEmpty()) {
            bool isJson = false;
            const QJsonObject body = http::jsonBody(request, &isJson);
            for (auto it = body.begin(); it != body.end(); ++it)
                fields.insert(it.key(), it.value().toVariant().toString());
        }
        const Answer answer = token(service.state(), fields);
        // Token answers must never be cached (RFC 6749, 5.1).
        response.set_header("Cache-Control", "no-store");
        response.set_header("Pragma", "no-cache");
        if (answer.status == 401)
            response.set_header("WWW-Authenticate", "Basic realm=\"Ferrow\"");
        http::sendJson(response, answer.status, answer.body);
    });
}

OAuthEndpoints::Answer OAuthEndpoints::token(DevServiceState &state, const QMap<QString, QString> &fields)
{
    const QString grantType = fields.value(QStringLiteral("grant_type"));
    if (grantType.isEmpty()) {
        return refusal(400, QStringLiteral("invalid_request"),
                       QStringLiteral("The request is missing a required parameter: grant_type."));
    }
    if (grantType != QLatin1String("password") && grantType != QLatin1String("refresh_token")) {
        return refusal(400, QStringLiteral("unsupported_grant_type"),
                       QStringLiteral("The authorization grant type is not supported by the authorization server."));
    }
    if (!state.clientAccepts(fields.value(QStringLiteral("client_id")),
                             fields.value(QStringLiteral("client_secret")))) {
        return refusal(401, QStringLiteral("invalid_client"),
                       QStringLiteral("Client authentication failed due to unknown client, no client authentication included, or unsupported authentication method."));
    }
    return grantType == QLatin1String("password") ? passwordGrant(state, fields)
                                                  : refreshGrant(state, fields);
}

OAuthEndpoints::Answer OAuthEndpoints::passwordGrant(DevServiceState &state, const QMap<QString, QString> &fields)
{
    const QString username = fields.value(QStringLiteral("username"));
    const QString password = fields.value(QStringLiteral("password"));
    const QString team = fields.value(QStringLiteral("enterprise_account"));

    QList<QJsonObject> candidates = state.usersNamed(username);
    if (!team.isEmpty()) {
        QList<QJsonObject> inTeam;
        for (const QJsonObject &user : candidates) {
            const auto enterprise = state.enterpriseOfUser(user);
            if (enterprise && enterprise->value(QStringLiteral("account")).toString() == team)
                inTeam << user;
        }
        candidates = inTeam;
    }
    if (candidates.size() > 1) {
        return refusal(400, QStringLiteral("cannot_login_with_overlapped_email"),
                       QStringLiteral("This e-mail address belongs to several accounts; sign in with the enterprise account."));
    }
    if (candidates.isEmpty()
        || !DevServiceState::secretsEqual(candidates.first().value(QStringLiteral("password")).toString(), password)) {
        return invalidResourceOwner();
    }

    const QJsonObject user = candidates.first();
    const QString login = user.value(QStringLiteral("login")).toString();
    if (user.value(QStringLiteral("require_set_onetime_password")).toBool()) {
        return refusal(400, QStringLiteral("require_set_onetime_password"),
                       QStringLiteral("Set up two-step verification on the web site before signing in."));
    }

    const QJsonObject onetime = user.value(QStringLiteral("onetime_token")).toObject();
    const QString kind = onetime.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("totp") || kind == QLatin1String("hotp")) {
        const QString given = fields.value(QStringLiteral("onetime_token"));
        if (given.isEmpty()) {
            if (kind == QLatin1String("hotp"))
                state.noteOnetimeTokenIssued(login);
            return refusal(400, QStringLiteral("require_%1_onetime_token").arg(kind),
                           QStringLiteral("A one-time token is required."));
        }
        if (!DevServiceState::secretsEqual(onetime.value(QStringLiteral("token")).toString(), given)) {
            return refusal(400, QStringLiteral("invalid_onetime_token"),
                           QStringLiteral("The one-time token is invalid."));
        }
    }

    return grantAnswer(state, state.issueGrant(login, fields.value(QStringLiteral("client_id"))));
}

OAuthEndpoints::Answer OAuthEndpoints::refreshGrant(DevServiceState &state, const QMap<QString, QString> &fields)
{
    const QString refreshToken = fields.value(QStringLiteral("refresh_token"));
    if (refreshToken.isEmpty()) {
        return refusal(400, QStringLiteral("invalid_request"),
                       QStringLiteral("The request is missing a required parameter: refresh_token."));
    }
    const auto grant = state.refreshGrant(refreshToken, fields.value(QStringLiteral("client_id")));
    if (!grant) {
        return refusal(400, QStringLiteral("invalid_grant"),
                       QStringLiteral("The provided authorization grant is invalid, expired, revoked, or was issued to another client."));
    }
    return grantAnswer(state, *grant);
}

} // namespace ferrow::dev
