#include "DeviceEndpoints.h"

#include "DevService.h"
#include "HttpJson.h"

#include <QJsonArray>
#include <QRandomGenerator>

#include <httplib.h>

#include <array>

namespace ferrow::dev {

namespace {

const QString DevicesDocument = QStringLiteral("devices");
const QString ApprovalKey = QStringLiteral("device_approval_required");
const QString AuthorizationTokensKey = QStringLiteral("device_authorization_tokens");

// Seconds since 2001-01-01 00:00:00 UTC, as the service writes approval times.
double referenceSeconds(const QDateTime &time)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(time)) / 1000.0;
}

QString newDigest()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

QJsonObject answerFor(const QJsonObject &device)
{
    QJsonObject answer{
        {QStringLiteral("user_id"), device.value(QStringLiteral("user_id"))},
        {QStringLiteral("digest"), device.value(QStringLiteral("digest"))},
        {QStringLiteral("uuid"), device.value(QStringLiteral("uuid"))},
        {QStringLiteral("description"), device.value(QStringLiteral("description"))},
    };
    if (device.contains(QStringLiteral("permitted_at")))
        answer.insert(QStringLiteral("permitted_at"), device.value(QStringLiteral("permitted_at")));
    return answer;
}

void registerDevice(DevService &service, const httplib::Request &request, httplib::Response &response)
{
    const auto grant = service.authorizeToken(request, response);
    if (!grant)
        return;
    bool isObject = false;
    const QJsonObject body = http::jsonBody(request, &isObject);
    const QString uuid = body.value(QStringLiteral("uuid")).toString();
    if (!isObject || uuid.isEmpty()) {
        http::sendError(response, 400, QStringLiteral("invalid_request"), QStringLiteral("The device has no uuid."));
        return;
    }

    DevServiceState &state = service.state();
    const auto user = state.user(grant->login);
    const auto enterprise = user ? state.enterpriseOfUser(*user) : std::nullopt;
    const QString account = enterprise ? enterprise->value(QStringLiteral("account")).toString() : QString();

    bool clash = false;
    QJsonObject device;
    state.update([&](QJsonObject &data) {
        QJsonArray devices = data.value(DevicesDocument).toArray();
        for (qsizetype i = devices.size() - 1; i >= 0; --i) {
            const QJsonObject known = devices.at(i).toObject();
            if (known.value(QStringLiteral("uuid")).toString() != uuid)
                continue;
            const QString owner = known.value(QStringLiteral("login")).toString();
            if (owner == grant->login) {
                devices.removeAt(i); // registered again: a new digest replaces the old one
                continue;
            }
            const auto ownerRecord = state.user(owner);
            const auto ownerEnterprise = ownerRecord ? state.enterpriseOfUser(*ownerRecord) : std::nullopt;
            if (ownerEnterprise && ownerEnterprise->value(QStringLiteral("account")).toString() == account)
                clash = true;
        }
        if (clash)
            return;
        const bool restricted = enterprise && enterprise->value(QStringLiteral("device_restriction")).toBool();
        const bool waits = restricted && data.value(ApprovalKey).toBool(true);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        device = QJsonObject{
            {QStringLiteral("login"), grant->login},
            {QStringLiteral("user_id"), user ? user->value(QStringLiteral("id")) : QJsonValue()},
            {QStringLiteral("uuid"), uuid},
            {QStringLiteral("digest"), newDigest()},
            {QStringLiteral("description"), body.value(QStringLiteral("description"))},
            {QStringLiteral("detail"), body.value(QStringLiteral("detail"))},
            {QStringLiteral("os"), body.value(QStringLiteral("os"))},
            {QStringLiteral("version"), body.value(QStringLiteral("version"))},
            {QStringLiteral("registered_at"), referenceSeconds(now)},
            {QStringLiteral("permitted"), !waits},
        };
        if (!waits)
            device.insert(QStringLiteral("permitted_at"), referenceSeconds(now));
        devices.append(device);
        data.insert(DevicesDocument, devices);
    });
    if (clash) {
        http::sendError(response, 400, QStringLiteral("same_uuid_exists_in_enterprise"),
                        QStringLiteral("Another user of the enterprise registered this device."));
        return;
    }
    http::sendJson(response, 201, answerFor(device));
}

bool restrictsDevices(const DevServiceState &state, const QString &login)
{
    const auto user = state.user(login);
    const auto enterprise = user ? state.enterpriseOfUser(*user) : std::nullopt;
    return enterprise && enterprise->value(QStringLiteral("device_restriction")).toBool();
}

void sendAuthorizationURL(DevService &service, const httplib::Request &request, httplib::Response &response)
{
    // The bearer; then an enterprise that restricts devices and a user who registered one; then
    // this device, registered and permitted.
    const auto signedIn = service.authorizeToken(request, response);
    if (!signedIn)
        return;
    DevServiceState &state = service.state();
    if (!restrictsDevices(state, signedIn->login)) {
        http::sendError(response, 401, QStringLiteral("not_set_device_restriction"),
                        QStringLiteral("The enterprise does not restrict devices."));
        return;
    }
    if (DeviceEndpoints::deviceState(state, signedIn->login) == QLatin1String("none")) {
        http::sendError(response, 401, QStringLiteral("no_device_has_been_registered"),
                        QStringLiteral("Register the device first."));
        return;
    }
    const auto grant = service.authorize(request, response);
    if (!grant)
        return;
    const QString token = newDigest();
    state.update([&](QJsonObject &data) {
        QJsonObject tokens = data.value(AuthorizationTokensKey).toObject();
        tokens.insert(token, QJsonObject{{QStringLiteral("login"), grant->login},
                                         {QStringLiteral("uuid"), http::header(request, "X-DEVICE-UUID")},
                                         {QStringLiteral("used"), false}});
        data.insert(AuthorizationTokensKey, tokens);
    });
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("url"),
                                               service.webBaseUrl() + QStringLiteral("/devices/authorize/") + token}});
}

void sendDevicePage(httplib::Response &response, int status, const QString &title, const QString &text)
{
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>\n")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    response.status = status;
    response.set_content(page.toStdString(), "text/html; charset=utf-8");
}

void acceptAuthorizationToken(DevService &service, const httplib::Request &request, httplib::Response &response)
{
    const QString token = http::pathArgument(request, 1);
    QString login;
    service.state().update([&](QJsonObject &data) {
        QJsonObject tokens = data.value(AuthorizationTokensKey).toObject();
        QJsonObject entry = tokens.value(token).toObject();
        if (entry.isEmpty() || entry.value(QStringLiteral("used")).toBool())
            return;
        login = entry.value(QStringLiteral("login")).toString();
        entry.insert(QStringLiteral("used"), true);
        tokens.insert(token, entry);
        data.insert(AuthorizationTokensKey, tokens);
    });
    if (login.isEmpty()) {
        sendDevicePage(response, 404, QStringLiteral("Link no longer valid"),
                 QStringLiteral("This authorization link is not valid or has been used already. "
                                "Ask FERROW Authenticator for a new one."));
        return;
    }
    sendDevicePage(response, 200, QStringLiteral("Computer authorized"),
             QStringLiteral("This computer is authorized for %1.").arg(login));
}

} // namespace

void DeviceEndpoints::install(DevService &service)
{
    DevService *const owner = &service;
    service.post("/users/devices", [owner](const httplib::Request &request, httplib::Response &response) {
        registerDevice(*owner, request, response);
    });
    service.get("/users/devices/auth_url", [owner](const httplib::Request &request, httplib::Response &response) {
        sendAuthorizationURL(*owner, request, response);
    });
    service.get("/devices/authorize/([^/]+)", [owner](const httplib::Request &request, httplib::Response &response) {
        acceptAuthorizationToken(*owner, request, response);
    });

    service.post("/dev/devices/restriction", [owner](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject body = http::jsonBody(request);
        if (!body.value(QStringLiteral("enabled")).isBool()) {
            http::sendError(response, 400, QStringLiteral("invalid_request"), QStringLiteral("\"enabled\" must be true or false."));
            return;
        }
        const bool enabled = body.value(QStringLiteral("enabled")).toBool();
        if (!setDeviceRestriction(owner->state(), enabled, body.value(QStringLiteral("account")).toString())) {
            http::sendError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such enterprise."));
            return;
        }
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("enabled"), enabled}});
    });

    service.post("/dev/devices/approval", [owner](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject body = http::jsonBody(request);
        if (!body.value(QStringLiteral("required")).isBool()) {
            http::sendError(response, 400, QStringLiteral("invalid_request"), QStringLiteral("\"required\" must be true or false."));
            return;
        }
        setApprovalRequired(owner->state(), body.value(QStringLiteral("required")).toBool());
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("required"), approvalRequired(owner->state())}});
    });

    service.post("/dev/devices/permit", [owner](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject body = http::jsonBody(request);
        const QString login = body.value(QStringLiteral("login")).toString();
        if (!permit(owner->state(), login, body.value(QStringLiteral("uuid")).toString(),
                    body.value(QStringLiteral("permitted")).toBool(true))) {
            http::sendError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such device."));
            return;
        }
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("state"), deviceState(owner->state(), login)}});
    });

    service.post("/dev/devices/refuse", [owner](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject body = http::jsonBody(request);
        const QString code = body.value(QStringLiteral("code")).toString();
        if (code.isEmpty()) {
            http::sendError(response, 400, QStringLiteral("invalid_request"), QStringLiteral("No refusal code."));
            return;
        }
        const int id = refuse(*owner, code, body.value(QStringLiteral("method")).toString(),
                              body.value(QStringLiteral("path")).toString(QStringLiteral("/(?!dev/).*")),
                              body.value(QStringLiteral("times")).toInt(-1));
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("fault"), id}});
    });

    service.get("/dev/devices/state", [owner](const httplib::Request &request, httplib::Response &response) {
        const QString login = http::query(request).queryItemValue(QStringLiteral("login"));
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("state"), deviceState(owner->state(), login)}});
    });
}

std::optional<QJsonObject> DeviceEndpoints::findDevice(const DevServiceState &state, const QString &login, const QString &uuid)
{
    const QJsonArray devices = state.value(DevicesDocument).toArray();
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        if (device.value(QStringLiteral("login")).toString() == login && device.value(QStringLiteral("uuid")).toString() == uuid)
            return device;
    }
    return std::nullopt;
}

void DeviceEndpoints::setApprovalRequired(DevServiceState &state, bool required)
{
    state.setValue(ApprovalKey, required);
}

bool DeviceEndpoints::approvalRequired(const DevServiceState &state)
{
    return state.value(ApprovalKey).toBool(true);
}

bool DeviceEndpoints::permit(DevServiceState &state, const QString &login, const QString &uuid, bool permitted)
{
    bool found = false;
    state.update([&](QJsonObject &data) {
        QJsonArray devices = data.value(DevicesDocument).toArray();
        for (qsizetype i = 0; i < devices.size(); ++i) {
            QJsonObject device = devices.at(i).toObject();
            if (device.value(QStringLiteral("login")).toString() != login
                || (!uuid.isEmpty() && device.value(QStringLiteral("uuid")).toString() != uuid))
                continue;
            found = true;
            device.insert(QStringLiteral("permitted"), permitted);
            if (permitted)
                device.insert(QStringLiteral("permitted_at"), referenceSeconds(QDateTime::currentDateTimeUtc()));
            else
                device.remove(QStringLiteral("permitted_at"));
            devices.replace(i, device);
        }
        data.insert(DevicesDocument, devices);
    });
    return found;
}

QString DeviceEndpoints::deviceState(const DevServiceState &state, const QString &login)
{
    bool registered = false;
    for (const QJsonValue &value : state.value(DevicesDocument).toArray()) {
        const QJsonObject device = value.toObject();
        if (device.value(QStringLiteral("login")).toString() != login)
            continue;
        if (device.value(QStringLiteral("permitted")).toBool())
            return QStringLiteral("permitted");
        registered = true;
    }
    return registered ? QStringLiteral("registered") : QStringLiteral("none");
}

bool DeviceEndpoints::setDeviceRestriction(DevServiceState &state, bool enabled, const QString &account)
{
    QString which = account;
    if (which.isEmpty()) {
        const QJsonArray enterprises = state.value(QStringLiteral("enterprises")).toArray();
        if (enterprises.isEmpty())
            return false;
        which = enterprises.first().toObject().value(QStringLiteral("account")).toString();
    }
    return state.updateEnterprise(which, [enabled](QJsonObject &enterprise) {
        enterprise.insert(QStringLiteral("device_restriction"), enabled);
    });
}

bool DeviceEndpoints::authorizationTokenIssued(const DevServiceState &state, const QString &token)
{
    return state.value(AuthorizationTokensKey).toObject().contains(token);
}

bool DeviceEndpoints::authorizationTokenUsed(const DevServiceState &state, const QString &token)
{
    return state.value(AuthorizationTokensKey).toObject().value(token).toObject().value(QStringLiteral("used")).toBool();
}

int DeviceEndpoints::refuse(DevService &service, const QString &code, const QString &method, const QString &path,
                            int times)
{
    const QJsonObject body{{QStringLiteral("error"), code},
                           {QStringLiteral("error_description"),
                            QStringLiteral("This device may not use the service for this account (%1).").arg(code)}};
    Fault fault = Fault::on(method, PathPattern(path));
    fault.respondWithJson(401, body);
    if (times >= 0)
        fault.times(times);
    return service.faults().add(fault);
}

} // namespace ferrow::dev
