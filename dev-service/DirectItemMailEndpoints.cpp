#include "DirectItemMailEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"
#include "ItemMailEndpoints.h"
#include "StreamDigest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

#include <httplib.h>

#include <functional>
#include <optional>

namespace ferrow::dev {

QString DirectItemMailEndpoints::unescapedName(const QByteArray &sent)
{
    QByteArray name = sent;
    name.replace("%22", "\"").replace("%0D", "\r").replace("%0A", "\n");
    return QString::fromUtf8(name);
}

namespace {

struct ReceivedFile
{
    QString name;
    QString contentType;
    qint64 size = 0;
    QByteArray sha1;
};

// The form as Rack reads it: a recipient key that the current recipient already has starts
// the next one.
QJsonObject itemMailFields(const QList<QPair<QString, QByteArray>> &fields, QString *refusal)
{
    QJsonObject body;
    QJsonArray destinations;
    QJsonObject destination;
    static const QString prefix = QStringLiteral("destinations[][");
    for (const auto &[name, bytes] : fields) {
        const QString value = QString::fromUtf8(bytes);
        if (name.startsWith(prefix) && name.endsWith(QLatin1Char(']'))) {
            const QString key = name.mid(prefix.size(), name.size() - prefix.size() - 1);
            if (key != QLatin1String("email") && key != QLatin1String("lang") && key != QLatin1String("download_limit")) {
                *refusal = QStringLiteral("Unknown recipient field \"%1\".").arg(key);
                return {};
            }
            if (destination.contains(key)) {
                destinations.append(destination);
                destination = {};
            }
            if (key == QLatin1String("download_limit")) {
                bool ok = false;
                const int limit = value.toInt(&ok);
                destination.insert(key, ok ? QJsonValue(limit) : QJsonValue(value));
            } else {
                destination.insert(key, value);
            }
        } else if (name == QLatin1String("item_ids") || name.startsWith(QLatin1String("item_ids[")) || name == QLatin1String("async")) {
            *refusal = QStringLiteral("\"%1\" is not a field of a direct item mail.").arg(name);
            return {};
        } else if (name == QLatin1String("notify") || name == QLatin1String("auto_send")) {
            if (value != QLatin1String("1") && value != QLatin1String("0") && value != QLatin1String("true") && value != QLatin1String("false")) {
                *refusal = QStringLiteral("\"%1\" must be 1 or 0.").arg(name);
                return {};
            }
            body.insert(name, value == QLatin1String("1") || value == QLatin1String("true"));
        } else if (name == QLatin1String("expires_at")) {
            body.insert(name, value.isEmpty() ? QJsonValue() : QJsonValue(value));
        } else if (name == QLatin1String("title") || name == QLatin1String("message") || name == QLatin1String("password")) {
            body.insert(name, value);
        } else {
            *refusal = QStringLiteral("Unknown field \"%1\".").arg(name);
            return {};
        }
    }
    if (!destination.isEmpty())
        destinations.append(destination);
    body.insert(QStringLiteral("destinations"), destinations);
    return body;
}

void invalid(httplib::Response &response, const QString &message)
{
    http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), message);
}

// Whether the request is one form in one body of a known length for the web's root; answers
// the refusal when not.
bool acceptableForm(const httplib::Request &request, httplib::Response &response, RequestBody &requestBody)
{
    if (request.get_header_value_count("Content-Type") != 1) {
        invalid(response, QStringLiteral("The request must have exactly one Content-Type."));
        return false;
    }
    if (!requestBody.isMultipart()) {
        http::sendTypedError(response, 415, QStringLiteral("unsupported_media_type"),
                             QStringLiteral("The body must be multipart/form-data."));
        return false;
    }
    if (!request.has_header("Content-Length")) {
        http::sendTypedError(response, 411, QStringLiteral("length_required"), QStringLiteral("Content-Length is required."));
        return false;
    }
    const QUrlQuery query = http::query(request);
    if (query.hasQueryItem(QStringLiteral("tmp_root_type")) && query.queryItemValue(QStringLiteral("tmp_root_type")) != QLatin1String("WEB")) {
        invalid(response, QStringLiteral("tmp_root_type must be WEB."));
        return false;
    }
    return true;
}

// A form as it was received: its text fields, its files, and why it is refused, if it is.
struct ReceivedForm
{
    QList<QPair<QString, QByteArray>> fields;
    QList<ReceivedFile> files;
    QString refusal;
    bool tooLarge = false;
    bool whole = false;
};

// The parts as they arrive: text fields kept (bounded), files hashed only.
ReceivedForm receiveForm(RequestBody &requestBody)
{
    ReceivedForm form;
    QList<QPair<QString, QByteArray>> &fields = form.fields;
    QList<ReceivedFile> &files = form.files;
    QList<FormPart> logged;
    std::optional<StreamDigest> digest;
    QString &refusal = form.refusal;
    bool &tooLarge = form.tooLarge;
    const auto closePart = [&] {
        if (digest && !files.isEmpty()) {
            files.last().sha1 = digest->result().toHex();
            logged.last().sha1 = files.last().sha1;
            logged.last().size = files.last().size;
        }
        digest.reset();
    };
    form.whole = requestBody.readMultipart(
        [&](const RequestBody::Part &part) {
            closePart();
            FormPart entry;
            entry.name = QString::fromStdString(part.name);
            if (part.isFile) {
                if (part.name != "files[]") {
                    refusal = QStringLiteral("Files go in \"files[]\", not \"%1\".").arg(entry.name);
                    return false;
                }
                entry.filename = DirectItemMailEndpoints::unescapedName(QByteArray::fromStdString(part.filename));
                entry.contentType = QString::fromStdString(part.contentType);
                files.append(ReceivedFile{entry.filename, entry.contentType, 0, {}});
                digest = StreamDigest::sha1();
            } else {
                fields.append({entry.name, {}});
            }
            logged.append(entry);
            return true;
        },
        [&](const char *data, size_t size) {
            if (digest) {
                digest->update(data, size);
                files.last().size += qint64(size);
                return true;
            }
            if (fields.isEmpty())
                return false;
            if (fields.last().second.size() + qint64(size) > DirectItemMailEndpoints::MaximumFieldLength) {
                tooLarge = true;
                return false;
            }
            fields.last().second.append(data, qsizetype(size));
            // The log shows what came, but not a mail's password.
            if (logged.last().name != QLatin1String("password"))
                logged.last().content = fields.last().second;
            logged.last().size = fields.last().second.size();
            return true;
        });
    closePart();
    requestBody.setLoggedParts(logged);
    return form;
}

// Stores the mail of the files received and answers it; the sender hears of it on the push
// channel once it went out.
void sendDirectItemMail(ContentStore &store, const QString &login, const QJsonObject &body, const QList<ReceivedFile> &files,
                        httplib::Response &response)
{
    if (ItemMailEndpoints::refuse(store, login, body, response))
        return;
    if (body.value(QStringLiteral("destinations")).toArray().isEmpty()) {
        invalid(response, QStringLiteral("An item mail needs recipients."));
        return;
    }
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QJsonObject mail = body;
    mail.remove(QStringLiteral("password"));
    mail.insert(QStringLiteral("id"), store.nextNumber(QStringLiteral("item_mail")));
    mail.insert(QStringLiteral("login"), login);
    mail.insert(QStringLiteral("access_key"), QUuid::createUuid().toString(QUuid::Id128).left(16));
    mail.insert(QStringLiteral("sent_at"), now);
    mail.insert(QStringLiteral("direct"), true);
    QJsonArray posted;
    for (const ReceivedFile &file : files) {
        posted.append(QJsonObject{{QStringLiteral("name"), file.name},
                                  {QStringLiteral("size"), file.size},
                                  {QStringLiteral("type"), QStringLiteral("file")},
                                  {QStringLiteral("access_key"), mail.value(QStringLiteral("access_key"))}});
    }
    QJsonArray destinations;
    int n = 0;
    for (const QJsonValue &value : body.value(QStringLiteral("destinations")).toArray()) {
        QJsonObject destination = value.toObject();
        destination.insert(QStringLiteral("id"), mail.value(QStringLiteral("id")).toInteger() * 100 + ++n);
        destination.insert(QStringLiteral("access_key"), mail.value(QStringLiteral("access_key")).toString() + QString::number(n));
        destinations.append(destination);
    }
    store.itemMails.append(mail);
    http::sendJson(response, 201, QJsonObject{
        {QStringLiteral("id"), mail.value(QStringLiteral("id"))},
        {QStringLiteral("access_key"), mail.value(QStringLiteral("access_key"))},
        {QStringLiteral("title"), body.value(QStringLiteral("title"))},
        {QStringLiteral("message"), body.value(QStringLiteral("message"))},
        {QStringLiteral("expires_at"), body.value(QStringLiteral("expires_at"))},
        {QStringLiteral("created_at"), now},
        {QStringLiteral("updated_at"), now},
        {QStringLiteral("has_password"), !body.value(QStringLiteral("password")).toString().isEmpty()},
        {QStringLiteral("notify"), body.value(QStringLiteral("notify")).toBool()},
        {QStringLiteral("share_link"), false},
        {QStringLiteral("user"), store.userJson(login)},
        {QStringLiteral("posted_items"), posted},
        {QStringLiteral("destinations"), destinations},
    });
    store.service.push().pushToUserLater(login, QStringLiteral("item_mail"),
                                         ItemMailEndpoints::pushEvent(store, mail), ItemMailEndpoints::SendingTime);
}

void postDirectItemMail(DevService *owner, const std::shared_ptr<ContentStore> &store, const httplib::Request &request, httplib::Response &response, RequestBody &requestBody)
{
    const auto grant = owner->authorize(request, response);
    if (!grant || !acceptableForm(request, response, requestBody))
        return;
    ReceivedForm form = receiveForm(requestBody);
    const QList<QPair<QString, QByteArray>> &fields = form.fields;
    const QList<ReceivedFile> &files = form.files;
    QString &refusal = form.refusal;
    if (!refusal.isEmpty()) {
        invalid(response, refusal);
        return;
    }
    if (form.tooLarge) {
        http::sendTypedError(response, 413, QStringLiteral("request_entity_too_large"), QStringLiteral("A form field is too long."));
        return;
    }
    if (!form.whole) {
        // A body that ended early or is not a well-formed form; a hung-up client hears nothing.
        invalid(response, QStringLiteral("The body is not a complete multipart/form-data body."));
        return;
    }
    if (files.isEmpty()) {
        invalid(response, QStringLiteral("A direct item mail needs files."));
        return;
    }
    const QJsonObject body = itemMailFields(fields, &refusal);
    if (!refusal.isEmpty()) {
        invalid(response, refusal);
        return;
    }

    std::lock_guard lock(store->mutex);
    store->ensureLoaded();
    sendDirectItemMail(*store, grant->login, body, files, response);
}

} // namespace

void DirectItemMailEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    DevService *const owner = &service;
    service.postStreaming("/item_mails/direct", std::bind_front(postDirectItemMail, owner, store));
}

} // namespace ferrow::dev
