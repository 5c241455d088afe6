#include "ItemMailEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"
#include "PushEndpoints.h"

#include <QDate>
#include <QJsonArray>
#include <QRegularExpression>

#include <httplib.h>

namespace ferrow::dev {

const QString ItemMailEndpoints::FailureKey = QStringLiteral("item_mail_push_error_code");

namespace {

bool isPlainAddress(const QString &text)
{
    static const QRegularExpression address(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._%+-]+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2,63}")));
    return address.match(text).hasMatch();
}

void refusal(httplib::Response &response, const QString &code, const QString &message)
{
    http::sendTypedError(response, 400, code, message);
}

// The "item_mails" section of the sender's enterprise settings.
QJsonObject itemMailRules(const ContentStore &store, const QString &login)
{
    return store.enterpriseJson(store.enterpriseAccountOf(login))
        .value(QStringLiteral("settings")).toObject()
        .value(QStringLiteral("item_mails")).toObject();
}

} // namespace

bool ItemMailEndpoints::refuse(const ContentStore &store, const QString &login, const QJsonObject &body,
                               httplib::Response &response)
{
    const QJsonObject rules = itemMailRules(store, login);
    const bool shareLink = body.value(QStringLiteral("share_link")).toBool();

    if (!shareLink) {
        for (const QJsonValue &value : body.value(QStringLiteral("destinations")).toArray()) {
            const QJsonObject destination = value.toObject();
            const QString email = destination.value(QStringLiteral("email")).toString();
            if (!isPlainAddress(email)) {
                refusal(response, QStringLiteral("invalid_email_address"), QStringLiteral("\"%1\" is not a valid e-mail address.").arg(email));
                return true;
            }
            if (destination.contains(QStringLiteral("lang"))) {
                const QString lang = destination.value(QStringLiteral("lang")).toString();
                if (lang != QLatin1String("ja") && lang != QLatin1String("en")) {
                    refusal(response, QStringLiteral("invalid_parameter"), QStringLiteral("The language must be \"ja\" or \"en\"."));
                    return true;
                }
            }
            const QJsonValue limit = destination.value(QStringLiteral("download_limit"));
            if (destination.contains(QStringLiteral("download_limit")) && (!limit.isDouble() || (limit.toDouble() != 0 && limit.toDouble() != 1))) {
                refusal(response, QStringLiteral("invalid_parameter"), QStringLiteral("The download limit must be 0 or 1."));
                return true;
            }
            if (!destination.contains(QStringLiteral("download_limit")) && rules.value(QStringLiteral("dl_restricted")).toBool()) {
                refusal(response, QStringLiteral("download_limit_required"),
                        QStringLiteral("Your enterprise does not allow unlimited downloads (%1).").arg(email));
                return true;
            }
        }
    }

    if (rules.value(QStringLiteral("password_required")).toBool() && body.value(QStringLiteral("password")).toString().isEmpty()) {
        refusal(response, QStringLiteral("password_required"), QStringLiteral("Your enterprise requires a password."));
        return true;
    }

    const QJsonValue expiresAt = body.value(QStringLiteral("expires_at"));
    if (expiresAt.isNull() || expiresAt.isUndefined()) {
        if (rules.value(QStringLiteral("expires_at_required")).toBool()) {
            refusal(response, QStringLiteral("expires_at_required"), QStringLiteral("Your enterprise requires an expiry date."));
            return true;
        }
        return false;
    }
    const QDate date = QDate::fromString(expiresAt.toString(), QStringLiteral("yyyy-MM-dd"));
    const QDate today = QDate::currentDate();
    if (!date.isValid() || date < today) {
        refusal(response, QStringLiteral("invalid_parameter"), QStringLiteral("The expiry date must be a day from today on, as yyyy-MM-dd."));
        return true;
    }
    const qint64 maxLimit = rules.value(QStringLiteral("max_limit")).toInteger(-1);
    if (maxLimit >= 0 && date > today.addDays(maxLimit)) {
        refusal(response, QStringLiteral("expires_at_exceeds_limit"),
                QStringLiteral("Your enterprise allows expiry dates up to %1 days from today.").arg(maxLimit));
        return true;
    }
    return false;
}

QJsonObject ItemMailEndpoints::pushEvent(const ContentStore &store, const QJsonObject &mail)
{
    QJsonObject event = PushEndpoints::itemMailEvent(mail);
    const QJsonValue failure = store.service.state().value(FailureKey);
    if (failure.isString() && !failure.toString().isEmpty())
        event.insert(QStringLiteral("error_code"), failure);
    return event;
}

void ItemMailEndpoints::install(DevService &service)
{
    DevService *const owner = &service;
    service.post("/dev/item_mails/failure", [owner](const httplib::Request &request, httplib::Response &response) {
        bool ok = false;
        const QJsonObject body = http::jsonBody(request, &ok);
        const QJsonValue code = body.value(QStringLiteral("error_code"));
        if (!ok || !(code.isString() || code.isNull())) {
            http::sendError(response, 400, QStringLiteral("invalid_request"), QStringLiteral("\"error_code\" must be text or null."));
            return;
        }
        owner->state().setValue(FailureKey, code);
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("error_code"), code}});
    });
}

} // namespace ferrow::dev
