#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

namespace ferrow::dev {

class DevService;
class DevServiceState;

// The token endpoint "POST /oauth/token": the password grant (with the enterprise account and
// the one-time token of two-step verification) and the refresh grant. The form comes as
// multipart/form-data, as the client sends it; URL-encoded forms and JSON bodies are read too.
//
// Refusals carry {"error", "error_description"} with 400, except an unknown client or a wrong
// client secret (401 "invalid_client"):
//   invalid_request, unsupported_grant_type, invalid_resource_owner (unknown user, wrong
//   password, or an enterprise account the user is not in), cannot_login_with_overlapped_email
//   (an e-mail address of several users and no enterprise account), require_set_onetime_password,
//   require_totp_onetime_token / require_hotp_onetime_token (token missing; for counter-based
//   accounts this is also how a new token is "sent"), invalid_onetime_token, invalid_grant
//   (unknown, revoked or foreign refresh token).
class OAuthEndpoints
{
public:
    struct Answer
    {
        int status = 200;
        QJsonObject body;
    };

    static void install(DevService &service);
    // The answer to one token request with these form fields.
    static Answer token(DevServiceState &state, const QMap<QString, QString> &fields);

private:
    static Answer passwordGrant(DevServiceState &state, const QMap<QString, QString> &fields);
    static Answer refreshGrant(DevServiceState &state, const QMap<QString, QString> &fields);
};

} // namespace ferrow::dev
