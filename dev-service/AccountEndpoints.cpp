#include "AccountEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QTimeZone>

#include <httplib.h>

namespace ferrow::dev {

namespace {

void sendFile(httplib::Response &response, const QString &path, const char *contentType)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        http::sendBareError(response, 404, QStringLiteral("not_found"));
        return;
    }
    const QByteArray bytes = file.readAll();
    response.status = 200;
    response.set_content(bytes.constData(), std::size_t(bytes.size()), contentType);
}

// The obfuscated indexes: the JSON array, in Base64, as the whole body.
void sendObfuscated(httplib::Response &response, const QJsonArray &array)
{
    const QByteArray body = QJsonDocument(array).toJson(QJsonDocument::Compact).toBase64();
    response.status = 200;
    response.set_content(body.constData(), std::size_t(body.size()), "text/plain");
}

QJsonObject userWithFields(ContentStore &store, const QString &login, const httplib::Request &request)
{
    QJsonObject user = store.userJson(login);
    user.insert(QStringLiteral("volumes"), QJsonObject{{QStringLiteral("entries"), store.volumesOf(login)}});
    const QStringList fields = http::query(request).queryItemValue(QStringLiteral("fields")).split(QLatin1Char(','));
    if (fields.contains(QLatin1String("comment"))) {
        int unread = 0;
        for (const auto &item : std::as_const(store.items)) {
            for (const QJsonValue &comment : item.record.value(QStringLiteral("comments")).toArray()) {
                if (!ContentStore::commentReadBy(comment.toObject(), login))
                    ++unread;
            }
        }
        user.insert(QStringLiteral("comment"), QJsonObject{{QStringLiteral("unread_count"), unread}});
    }
    return user;
}

using httplib::Request;
using httplib::Response;

void getEnterpriseGroupsIndex(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QJsonObject enterprise = store.enterpriseJson(store.enterpriseAccountOf(login));
    if (http::pathArgument(request, 1) != enterprise.value(QStringLiteral("id")).toVariant().toString()) {
        http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("Not your enterprise."));
        return;
    }
    sendObfuscated(response, store.groupsOfEnterprise(enterprise.value(QStringLiteral("id")).toInteger()));
}

void getEnterprise(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QJsonObject enterprise = store.enterpriseJson(store.enterpriseAccountOf(login));
    const QString wanted = http::pathArgument(request, 1);
    if (wanted != QLatin1String("current") && wanted != enterprise.value(QStringLiteral("id")).toVariant().toString()) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such enterprise."));
        return;
    }
    http::sendJson(response, 200, enterprise);
}

void authorizePushChannel(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    QMap<QString, QString> fields = http::formFields(request);
    const QJsonObject body = http::jsonBody(request);
    const QString channel = fields.value(QStringLiteral("channel_name"),
                                         body.value(QStringLiteral("channel")).toString(body.value(QStringLiteral("channel_name")).toString()));
    const QString socket = fields.value(QStringLiteral("socket_id"), body.value(QStringLiteral("socket_id")).toString());
    const QJsonObject user = store.userJson(login);
    const QString own = QStringLiteral("private-account-%1-%2-%3")
                            .arg(store.service.state().value(QStringLiteral("appinfo")).toObject().value(QStringLiteral("env")).toString())
                            .arg(user.value(QStringLiteral("account_id")).toInteger())
                            .arg(login);
    if (socket.isEmpty() || channel != own) {
        http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("Not your channel."));
        return;
    }
    const QJsonObject pusher = store.service.state().value(QStringLiteral("pusher")).toObject();
    const QByteArray signature = QMessageAuthenticationCode::hash(
        (socket + QLatin1Char(':') + channel).toUtf8(), pusher.value(QStringLiteral("secret")).toString().toUtf8(),
        QCryptographicHash::Sha256).toHex();
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("auth"),
                                               pusher.value(QStringLiteral("key")).toString() + QLatin1Char(':') + QString::fromLatin1(signature)}});
}

void getUser(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    bool numeric = false;
    const auto target = store.loginOfUserID(http::pathArgument(request, 1).toLongLong(&numeric));
    if (!numeric || !target || store.enterpriseAccountOf(*target) != store.enterpriseAccountOf(login)) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such user."));
        return;
    }
    http::sendJson(response, 200, *target == login ? userWithFields(store, login, request) : store.userJson(*target));
}

void changeUser(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QString wanted = http::pathArgument(request, 1);
    const QJsonObject me = store.userJson(login);
    if (wanted != QLatin1String("me") && wanted != me.value(QStringLiteral("id")).toVariant().toString()) {
        http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("Only your own record can be changed."));
        return;
    }
    const QJsonObject app = http::jsonBody(request).value(QStringLiteral("app")).toObject();
    if (app.contains(QStringLiteral("osx")))
        store.appVersions.insert(login, app.value(QStringLiteral("osx")).toVariant().toString());
    http::sendJson(response, 200, me);
}

void getGroupIcon(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const qint64 enterpriseID = store.enterpriseJson(store.enterpriseAccountOf(login)).value(QStringLiteral("id")).toInteger();
    for (const QJsonValue &group : store.groupsOfEnterprise(enterpriseID)) {
        if (group.toObject().value(QStringLiteral("id")).toVariant().toString() != http::pathArgument(request, 1))
            continue;
        const QString file = group.toObject().value(QStringLiteral("icon_file")).toString();
        sendFile(response, store.demoFile(file.isEmpty() ? QStringLiteral("images/group-icon.png") : file), "image/png");
        return;
    }
    http::sendBareError(response, 404, QStringLiteral("not_found"));
}

} // namespace

void AccountEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    const auto route = [&store](ContentStore::CallerHandler handler) {
        return ContentStore::authorized(store, std::move(handler));
    };

    service.get("/users/me", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        http::sendJson(response, 200, userWithFields(store, login, request));
    }));

    service.get("/users/me/my_volumes", route([](ContentStore &store, const QString &login, const Request &, Response &response) {
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("volumes"),
                                                   QJsonObject{{QStringLiteral("entries"), store.volumesOf(login)}}}});
    }));

    service.get("/users/obfuscated_index", route([](ContentStore &store, const QString &login, const Request &, Response &response) {
        sendObfuscated(response, store.usersOfEnterprise(store.enterpriseAccountOf(login)));
    }));

    service.get("/enterprises/([^/]+)/groups/obfuscated_index", route(getEnterpriseGroupsIndex));

    service.get("/enterprises/([^/]+)", route(getEnterprise));

    service.get("/appinfo", route([](ContentStore &store, const QString &, const Request &, Response &response) {
        http::sendJson(response, 200, store.service.state().value(QStringLiteral("appinfo")).toObject());
    }));

    service.post("/pusher/auth", route(authorizePushChannel));

    service.get("/users/([^/]+)", route(getUser));

    service.put("/users/([^/]+)", route(changeUser));

    service.get("/api/avatar/([^/]+)", route([](ContentStore &store, const QString &, const Request &request, Response &response) {
        sendFile(response, store.avatarFile(http::pathArgument(request, 1)), "image/png");
    }));

    // A group of the caller's enterprise, with its own icon ("icon_file") or the shared one.
    service.get("/groups/([^/]+)/icon", route(getGroupIcon));
}

} // namespace ferrow::dev
