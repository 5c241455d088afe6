#include "SdkCoreEndpoints.h"

#include "DevService.h"
#include "DevServiceState.h"
#include "HttpJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>

namespace ferrow::dev {

namespace {

// What a client may see of a user record.
QJsonObject publicUser(QJsonObject user)
{
    user.remove(QStringLiteral("password"));
    user.remove(QStringLiteral("onetime_token"));
    user.remove(QStringLiteral("require_set_onetime_password"));
    return user;
}

// A 1x1 transparent PNG.
const QByteArray &iconBytes()
{
    static const QByteArray bytes = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    return bytes;
}

} // namespace

void SdkCoreEndpoints::install(DevService &service)
{
    service.get("/users/me", [&service](const httplib::Request &request, httplib::Response &response) {
        const auto grant = service.authorize(request, response);
        if (!grant)
            return;
        const auto user = service.state().user(grant->login);
        if (!user) {
            http::sendError(response, 404, QStringLiteral("not_found"), QStringLiteral("The user does not exist."));
            return;
        }
        http::sendJson(response, 200, publicUser(*user));
    });

    service.get("/users/obfuscated_index", [&service](const httplib::Request &request, httplib::Response &response) {
        if (!service.authorize(request, response))
            return;
        QJsonArray users;
        for (const QJsonValue &user : service.state().value(QStringLiteral("users")).toArray())
            users.append(publicUser(user.toObject()));
        const QByteArray body = QJsonDocument(users).toJson(QJsonDocument::Compact).toBase64();
        response.status = 200;
        response.set_content(body.toStdString(), "text/plain");
    });

    service.get("/groups/([^/]+)/icon", [&service](const httplib::Request &request, httplib::Response &response) {
        if (!service.authorize(request, response))
            return;
        response.status = 200;
        response.set_content(iconBytes().toStdString(), "image/png");
    });
}

} // namespace ferrow::dev
