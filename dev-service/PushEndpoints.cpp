/*
 * Turns HTTP requests into calls on the service's PushService: a signed trigger route in Pusher's
 * form and two unsigned routes for manual runs. triggerEvent() checks the app id first, then the
 * query's signature and the body's digest, and parses the JSON only after that; the first check
 * that fails writes the answer and ends the request. The handlers keep no state between requests.
 * itemMailEvent() stands apart: it builds the data of an event and sends nothing.
 */
#include "PushEndpoints.h"

#include "DevService.h"
#include "HttpJson.h"
#include "PushService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <httplib.h>

#include <algorithm>

namespace ferrow::dev {

namespace {

constexpr qint64 TimestampTolerance = 600; // seconds
constexpr qsizetype EventNameLimit = 200;
// Counted in UTF-8 bytes, whereas EventNameLimit counts the UTF-16 units of a QString.
constexpr qsizetype DataLimit = 10 * 1024;
constexpr qsizetype ChannelLimit = 100;

void sendText(httplib::Response &response, int status, const QString &text)
{
    response.status = status;
    response.set_content(text.toStdString() + "\n", "text/plain");
}

// The checks of Pusher's signed query; an empty answer when the request may go on.
QString refusalOfSignature(const PushService::App &app, const httplib::Request &request, const QString &path)
{
    const QUrlQuery query = http::query(request);
    QList<QPair<QString, QString>> fields;
    QString signature;
    // The signature cannot cover itself, so it is kept apart; the other fields go into the signed
    // text with lower-cased keys. The name auth_signature is compared before lower-casing, so
    // another spelling of it counts as an ordinary signed field.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("auth_signature"))
            signature = value;
        else
            fields.append({key.toLower(), value});
    }
    // A missing field reads as empty text, so the checks below treat absent and empty alike.
    const auto field = [&fields](const char *name) {
        for (const auto &[key, value] : fields) {
            if (key == QLatin1String(name))
                return value;
        }
        return QString();
    };
    if (field("auth_key") != app.key)
        return QStringLiteral("Unknown auth_key");
    if (field("auth_version") != QLatin1String("1.0"))
        return QStringLiteral("Unsupported auth_version");
    // Text that is no number is refused as expired. A clock may be off in either direction: 600 s
    // early or late still passes, 601 s does not.
    bool numeric = false;
    const qint64 timestamp = field("auth_timestamp").toLongLong(&numeric);
    if (!numeric || std::abs(QDateTime::currentSecsSinceEpoch() - timestamp) > TimestampTolerance)
        return QStringLiteral("Timestamp expired: Given timestamp (%1) not within %2s of server time")
            .arg(field("auth_timestamp").left(32), QString::number(TimestampTolerance));
    const QByteArray body = QByteArray::fromStdString(request.body);
    // Only an empty body without body_md5 skips the digest. The signature covers the query and not
    // the body itself, so body_md5 is what ties the body to it.
    if (!body.isEmpty() || !field("body_md5").isEmpty()) {
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
        if (field("body_md5") != md5)
            return QStringLiteral("body_md5 does not match the body");
    }
    // Sorted by key, then by value, after lower-casing, so the text does not depend on the order
    // in which the client wrote its query.
    std::sort(fields.begin(), fields.end());
    QStringList pairs;
    for (const auto &[key, value] : fields)
        pairs.append(key + QLatin1Char('=') + value);
    // For app 7 the text starts "POST\n/apps/7/events\nauth_key=k&auth_timestamp=1700000000&" and
    // goes on with the remaining fields. The values are the decoded ones, not their
    // percent-encoded form.
    const QString toSign = QStringLiteral("POST\n") + path + QLatin1Char('\n') + pairs.join(QLatin1Char('&'));
    const QString expected = QString::fromLatin1(
        QMessageAuthenticationCode::hash(toSign.toUtf8(), app.secret.toUtf8(), QCryptographicHash::Sha256).toHex());
    // The answer shows the text that was signed here, with line breaks written as \n to keep it on
    // one line, so a client can compare it with its own. The secret is not part of it.
    if (!DevServiceState::secretsEqual(signature, expected))
        return QStringLiteral("Invalid signature: you should have sent HmacSHA256Hex(%1, your_secret_key)")
            .arg(QString(toSign).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    return {};
}

void triggerEvent(DevService &service, const httplib::Request &request, httplib::Response &response)
{
    PushService &push = service.push();
    // One copy serves the whole request, so the id, key and secret checked all come from the same
    // read of the state.
    const PushService::App app = push.app();
    const QString appID = http::pathArgument(request, 1);
    if (app.id.isEmpty() || appID != app.id) {
        sendText(response, 404, QStringLiteral("Unknown app"));
        return;
    }
    const QString refusal = refusalOfSignature(app, request, QStringLiteral("/apps/%1/events").arg(appID));
    if (!refusal.isEmpty()) {
        sendText(response, 401, refusal);
        return;
    }
    bool isObject = false;
    const QJsonObject body = http::jsonBody(request, &isObject);
    const QJsonValue name = body.value(QLatin1String("name"));
    const QJsonValue data = body.value(QLatin1String("data"));
    if (!isObject || !name.isString() || name.toString().isEmpty() || !data.isString()) {
        sendText(response, 400, QStringLiteral("The body needs a name and data, both text"));
        return;
    }
    // An array in "channels" wins over "channel", even when it is empty: {"channels": [],
    // "channel": "a"} ends in the 400 below.
    QStringList channels;
    if (body.value(QLatin1String("channels")).isArray()) {
        for (const QJsonValue &channel : body.value(QLatin1String("channels")).toArray()) {
            if (!channel.isString()) {
                sendText(response, 400, QStringLiteral("Channel names are text"));
                return;
            }
            channels.append(channel.toString());
        }
    } else if (body.value(QLatin1String("channel")).isString()) {
        channels.append(body.value(QLatin1String("channel")).toString());
    }
    // Repeated names count too: 100 entries pass and 101 are refused, whatever they contain.
    if (channels.isEmpty() || channels.size() > ChannelLimit) {
        sendText(response, 400, QStringLiteral("Between 1 and %1 channels are needed").arg(ChannelLimit));
        return;
    }
    if (name.toString().size() > EventNameLimit) {
        sendText(response, 400, QStringLiteral("Event name too long"));
        return;
    }
    // Measured after encoding: 4000 characters of three bytes each make 12000 bytes and exceed the
    // 10240 allowed.
    if (data.toString().toUtf8().size() > DataLimit) {
        sendText(response, 413, QStringLiteral("Event data too large"));
        return;
    }
    // A missing socket_id becomes empty text, which excludes no socket. The number of sockets
    // reached is not reported: the answer is {} even when nobody is subscribed.
    push.trigger(channels, name.toString(), data.toString(), body.value(QLatin1String("socket_id")).toString());
    http::sendJson(response, 200, QJsonObject());
}

} // namespace

QJsonObject PushEndpoints::itemMailEvent(const QJsonObject &mail)
{
    const QJsonArray destinations = mail.value(QStringLiteral("destinations")).toArray();
    // sent_at is the moment of this call in UTC, not a time taken from the mail; the fixed "+0000"
    // is right only because of that.
    QJsonObject event{{QStringLiteral("destinations_count"), destinations.size()},
                      {QStringLiteral("id"), mail.value(QStringLiteral("id"))},
                      {QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                                                      + QStringLiteral("+0000")},
                      {QStringLiteral("share_link"), mail.value(QStringLiteral("share_link")).toBool(false)}};
    if (mail.value(QStringLiteral("title")).isString())
        event.insert(QStringLiteral("title"), mail.value(QStringLiteral("title")));
    // Only the first destination gives its name. Without destinations, or when that name is not
    // text, the key is left out rather than sent as null.
    const QJsonValue firstName = destinations.isEmpty() ? QJsonValue() : destinations.first().toObject().value(QStringLiteral("name"));
    if (firstName.isString())
        event.insert(QStringLiteral("first_link_name"), firstName);
    return event;
}

void PushEndpoints::install(DevService &service)
{
    // The handlers keep this pointer, so the service has to outlive its routes.
    DevService *const owner = &service;
    service.post("/apps/([^/]+)/events", [owner](const httplib::Request &request, httplib::Response &response) {
        triggerEvent(*owner, request, response);
    });

    service.post("/dev/push", [owner](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject body = http::jsonBody(request);
        const QString login = body.value(QStringLiteral("login")).toString();
        const QString event = body.value(QStringLiteral("event")).toString();
        if (event.isEmpty()) {
            http::sendError(response, 400, QStringLiteral("invalid_request"), QStringLiteral("\"event\" is required."));
            return;
        }
        // Looked up separately because pushToUser() returns 0 both for an unknown user and for a
        // known one with no subscribed socket; only the first is a 404.
        const QString channel = owner->push().channelOf(login);
        if (channel.isEmpty()) {
            http::sendError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such user."));
            return;
        }
        const int delivered = owner->push().pushToUser(login, event, body.value(QStringLiteral("data")));
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("channel"), channel}, {QStringLiteral("delivered"), delivered}});
    });

    service.post("/dev/push/drop", [owner](const httplib::Request &, httplib::Response &response) {
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("dropped"), owner->push().dropAllConnections()}});
    });
}

} // namespace ferrow::dev
