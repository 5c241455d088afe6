#include "VortaStagingEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"

#include <QRandomGenerator>

#include <httplib.h>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;

QString stagingName()
{
    return QStringLiteral("stage-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

} // namespace

void VortaStagingEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    service.get("/vorta/download_path/([^/]+)", ContentStore::authorized(store, [&service](ContentStore &store, const QString &login,
                                                                                       const Request &request, Response &response) {
        const QString user = http::query(request).queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        if (user.isEmpty()) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("user is required."));
            return;
        }
        const auto id = store.resolve(http::pathArgument(request, 1), login, ContentStore::Kind::File);
        if (!id) {
            http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The file does not exist."));
            return;
        }
        if (!store.can(*id, login, QStringLiteral("can_download"))) {
            http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not download this file."));
            return;
        }
        const QString name = store.item(*id)->record.value(QStringLiteral("name")).toString();
        const QString path = QStringLiteral("/vorta/%1/%2/%3").arg(user, *id, stagingName());
        QString error;
        const QString content = store.contentPathOf(*id);
        if (content.isEmpty() || !service.transferPeer().putObject(user, path, content, &error))
            error = error.isEmpty() ? QStringLiteral("no content") : error;

        const auto account = service.state().user(login);
        const QJsonObject event{{QStringLiteral("action"), QStringLiteral("enable_download")},
                                {QStringLiteral("account_id"), account ? account->value(QStringLiteral("account_id")).toInteger() : 0},
                                {QStringLiteral("jid"), *id},
                                {QStringLiteral("error"), error}};
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}});
        // Told after the answer, as the service does once its copy is done.
        service.push().pushToUserLater(login, QStringLiteral("vorta/enable_download"), event, std::chrono::milliseconds(50));
    }));
}

} // namespace ferrow::dev
