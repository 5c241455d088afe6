#include "CommonError.h"

#include "fileprovider/FileProviderError.h"

#include <QJsonDocument>

namespace ferrow::common {

const QString CommonError::Domain = QStringLiteral("Common.Error");
const QString EntryError::Domain = QStringLiteral("Common.EntryError");
const QString RailsError::Domain = QStringLiteral("Common.RailsError");
const QString RailsError::BodyKey = QStringLiteral("Common.RailsError.body");

namespace {

Error described(const QString &domain, int code, const QString &text)
{
    return Error(domain, code, {{Error::LocalizedDescriptionKey, text}});
}

std::optional<QString> optionalText(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

Error CommonError::unknownBackend(const QString &identifier)
{
    return described(Domain, UnknownBackend, QStringLiteral("No backend environment has the host \u201c%1\u201d.").arg(identifier));
}

Error CommonError::undecodableAnswer(const QString &what)
{
    return described(Domain, UndecodableAnswer, QStringLiteral("The service's answer is not a valid %1.").arg(what));
}

Error CommonError::invalidValue(const QString &what)
{
    return described(Domain, InvalidValue, QStringLiteral("The %1 cannot be sent to the service.").arg(what));
}

Error EntryError::missingVolumeRole()
{
    return described(Domain, MissingVolumeRole, QStringLiteral("The item carries no project role."));
}

std::optional<WebServiceError> WebServiceError::decode(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    WebServiceError error;
    if (object.contains(QStringLiteral("code"))) {
        error.type = object.value(QStringLiteral("type")).toString();
        error.status = object.value(QStringLiteral("status")).toInt();
        error.code = object.value(QStringLiteral("code")).toString();
        error.message = object.value(QStringLiteral("message")).toString();
        const QJsonObject info = object.value(QStringLiteral("info")).toObject();
        error.newName = optionalText(info, "new_name");
        error.existingItemID = optionalText(info, "id");
    } else if (object.value(QStringLiteral("error")).isString()) {
        error.code = object.value(QStringLiteral("error")).toString();
        error.message = object.value(QStringLiteral("error_description")).toString();
    } else {
        return std::nullopt;
    }
    return error;
}

QJsonObject WebServiceError::toJson() const
{
    QJsonObject json{{QStringLiteral("type"), type}, {QStringLiteral("status"), status},
                     {QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (newName)
        json.insert(QStringLiteral("new_name"), *newName);
    if (existingItemID)
        json.insert(QStringLiteral("id"), *existingItemID);
    return json;
}

WebServiceError WebServiceError::fromJson(const QJsonObject &json)
{
    WebServiceError error;
    error.type = json.value(QStringLiteral("type")).toString();
    error.status = json.value(QStringLiteral("status")).toInt();
    error.code = json.value(QStringLiteral("code")).toString();
    error.message = json.value(QStringLiteral("message")).toString();
    error.newName = optionalText(json, "new_name");
    error.existingItemID = optionalText(json, "id");
    return error;
}

Error RailsError::make(int status, const std::optional<WebServiceError> &body, const Error &underlying)
{
    QVariantMap info;
    QString text = QStringLiteral("The service refused the request (HTTP status %1).").arg(status);
    if (body) {
        info.insert(BodyKey, body->toJson());
        if (!body->message.isEmpty())
            text = QStringLiteral("%1 (HTTP status %2, %3)").arg(body->message, QString::number(status), body->code);
        else if (!body->code.isEmpty())
            text = QStringLiteral("The service refused the request (HTTP status %1, %2).").arg(QString::number(status), body->code);
    }
    info.insert(Error::LocalizedDescriptionKey, text);
    info.insert(Error::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return Error(Domain, status, info);
}

std::optional<int> RailsError::status(const Error &error)
{
    if (!is(error))
        return std::nullopt;
    return int(error.code());
}

std::optional<WebServiceError> RailsError::body(const Error &error)
{
    if (!is(error) || !error.userInfo().contains(BodyKey))
        return std::nullopt;
    return WebServiceError::fromJson(error.userInfo().value(BodyKey).toJsonObject());
}

QString describeFailure(const Error &error)
{
    using fileprovider::FileProviderError;
    if (error.domain() == FileProviderError::Domain && error.hasUnderlyingError())
        return describeFailure(error.underlyingError());
    if (const auto status = RailsError::status(error)) {
        const auto body = RailsError::body(error);
        const QString message = body && !body->message.isEmpty() ? QLatin1Char(' ') + body->message : QString();
        // Each text filled in one pass: a "%1" in the service's own words is no place for the next.
        if (*status >= 500)
            return QStringLiteral("The service failed (HTTP status %1).%2").arg(QString::number(*status), message);
        if (*status == 401)
            return QStringLiteral("The service needs you to sign in again (HTTP status 401).%1").arg(message);
        return QStringLiteral("The service refused the request (HTTP status %1%2).%3")
            .arg(QString::number(*status), body && !body->code.isEmpty() ? QStringLiteral(", ") + body->code : QString(), message);
    }
    if (error.domain() == Error::NetworkDomain && error.code() != Error::Cancelled)
        return QStringLiteral("No answer came from the service: %1").arg(error.localizedDescription());
    return FileProviderError::describe(error);
}

} // namespace ferrow::common
