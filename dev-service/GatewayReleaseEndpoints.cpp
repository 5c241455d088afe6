/*
 * Registers two GET routes on the dev service, one for the release data and one for a small HTML
 * page. Both handlers read the service's state at each request, so a change to the data shows in
 * the next answer without a new install.
 */
#include "GatewayReleaseEndpoints.h"

#include "DevService.h"
#include "HttpJson.h"

#include <QJsonObject>

#include <httplib.h>

namespace ferrow::dev {

void GatewayReleaseEndpoints::install(DevService &service)
{
    service.get("/applications/vorta-gateway-release-info.json", [&service](const httplib::Request &, httplib::Response &response) {
        const QJsonValue release = service.state().data().value(QStringLiteral("vorta_gateway_release"));
        if (release.isString()) {
            response.status = 500;
            response.set_content(release.toString().toStdString(), "text/html; charset=utf-8");
            return;
        }
        // Undefined means the key is absent; a JSON null in the data is not undefined and goes out
        // with status 200.
        if (release.isUndefined()) {
            http::sendBareError(response, 404, QStringLiteral("not found"));
            return;
        }
        http::sendJson(response, 200, release);
    });
    service.get("/toolbox/vorta", [&service](const httplib::Request &, httplib::Response &response) {
        // A text or number here converts to an empty object, so the page then says "none" instead
        // of failing.
        const QJsonObject release = service.state().data().value(QStringLiteral("vorta_gateway_release")).toObject();
        const QString version = release.value(QStringLiteral("version")).toString().toHtmlEscaped();
        const QString page = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>VORTA gateway</title></head>"
                                            "<body><h1>VORTA gateway</h1><p>Latest release: %1</p>"
                                            "<p>This local service publishes no installer.</p></body></html>")
                                 .arg(version.isEmpty() ? QStringLiteral("none") : version);
        response.set_content(page.toStdString(), "text/html; charset=utf-8");
    });
}

} // namespace ferrow::dev
