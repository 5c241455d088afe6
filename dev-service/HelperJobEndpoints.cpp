#include "HelperJobEndpoints.h"

#include "DevService.h"
#include "HttpJson.h"

#include <QJsonArray>
#include <QStringList>

#include <httplib.h>

namespace ferrow::dev {

namespace {

// The members each act needs, besides "act".
QStringList membersOf(const QString &act)
{
    if (act == QLatin1String("move_to_tamble"))
        return {QStringLiteral("sid"), QStringLiteral("jid"), QStringLiteral("name")};
    if (act == QLatin1String("remove"))
        return {QStringLiteral("sid"), QStringLiteral("path"), QStringLiteral("user")};
    return {};
}

} // namespace

void HelperJobEndpoints::install(DevService &service)
{
    service.post("/job", [&service](const httplib::Request &request, httplib::Response &response) {
        bool isObject = false;
        const QJsonObject job = http::jsonBody(request, &isObject);
        const QString act = job.value(QStringLiteral("act")).toString();
        const QStringList members = membersOf(act);
        if (!isObject || members.isEmpty()) {
            http::sendBareError(response, 400, QStringLiteral("unknown act"));
            return;
        }
        for (auto it = job.begin(); it != job.end(); ++it) {
            if (it.key() != QLatin1String("act") && !members.contains(it.key())) {
                http::sendBareError(response, 400, QStringLiteral("unknown member: ") + it.key());
                return;
            }
        }
        for (const QString &member : members) {
            if (!job.value(member).isString() || job.value(member).toString().isEmpty()) {
                http::sendBareError(response, 400, QStringLiteral("bad member: ") + member);
                return;
            }
        }
        service.state().update([&job](QJsonObject &data) {
            QJsonArray jobs = data.value(QStringLiteral("helper_jobs")).toArray();
            jobs.append(job);
            data.insert(QStringLiteral("helper_jobs"), jobs);
        });
        // The staged copy of a finished download goes.
        if (act == QLatin1String("remove"))
            service.transferPeer().removeObject(job.value(QStringLiteral("sid")).toString());
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("status"), QStringLiteral("accepted")}});
    });
}

} // namespace ferrow::dev
