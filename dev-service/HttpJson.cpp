/*
 * Turns raw cpp-httplib requests into Qt values and writes the JSON answers back. The readers give
 * an empty value when the wanted part is absent rather than raising an error, so each handler has
 * to check for what it needs. The error writers build one body shape each and end in sendJson,
 * whose QJsonValue overload is the one place that serializes a document and sets the content type.
 */
#include "HttpJson.h"

#include <QJsonDocument>
#include <QUrl>

#include <httplib.h>

namespace ferrow::dev::http {

namespace {

// Takes the text by value because it is rewritten in place. The blanks have to go in before
// setQuery, while a real plus is still written "%2B": "a+b%2Bc" comes out as "a b+c" once fully
// decoded.
QUrlQuery parseUrlEncoded(std::string text)
{
    // Forms encode blanks as '+', which QUrlQuery leaves alone.
    for (char &c : text) {
        if (c == '+')
            c = ' ';
    }
    QUrlQuery query;
    query.setQuery(fromStd(text));
    return query;
}

} // namespace

QJsonObject jsonBody(const httplib::Request &request, bool *ok)
{
    if (request.body.empty()) {
        if (ok)
            *ok = true;
        return {};
    }
    QJsonParseError error;
    // fromRawData wraps the bytes without copying them, so the request's body has to outlive the
    // parse.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(request.body.data(), qsizetype(request.body.size())), &error);
    if (ok)
        *ok = error.error == QJsonParseError::NoError && document.isObject();
    // An array or a failed parse gives an empty object here; without `ok` a caller cannot tell
    // that from an empty body.
    return document.object();
}

QMap<QString, QString> formFields(const httplib::Request &request)
{
    QMap<QString, QString> fields;
    if (request.is_multipart_form_data()) {
        for (const auto &[name, part] : request.files) {
            const QString key = fromStd(name);
            // QMap::insert would overwrite, so this check is what keeps the first value.
            if (!fields.contains(key))
                fields.insert(key, fromStd(part.content));
        }
        return fields;
    }
    const std::string contentType = request.get_header_value("Content-Type");
    // Matches the start only, so that a parameter such as "; charset=utf-8" may follow.
    if (contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
        const QUrlQuery form = parseUrlEncoded(request.body);
        for (const auto &[key, value] : form.queryItems(QUrl::FullyDecoded)) {
            if (!fields.contains(key))
                fields.insert(key, value);
        }
    }
    return fields;
}

QUrlQuery query(const httplib::Request &request)
{
    const auto mark = request.target.find('?');
    if (mark == std::string::npos)
        return {};
    QUrlQuery result;
    result.setQuery(fromStd(request.target.substr(mark + 1)));
    return result;
}

QString header(const httplib::Request &request, const char *name)
{
    return fromStd(request.get_header_value(name));
}

QString bearerToken(const httplib::Request &request)
{
    // Trimming first shortens a lone "Bearer " to "Bearer", which no longer matches the prefix and
    // so gives no token.
    const QString value = header(request, "Authorization").trimmed();
    static const QString prefix = QStringLiteral("Bearer ");
    if (!value.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    return value.mid(prefix.size()).trimmed();
}

QString pathArgument(const httplib::Request &request, int index)
{
    if (index < 0 || size_t(index) >= request.matches.size())
        return {};
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(request.matches[size_t(index)].str()));
}

void sendJson(httplib::Response &response, int status, const QJsonValue &body)
{
    QJsonDocument document;
    // A value that is neither array nor object, null for example, goes out as {}.
    if (body.isArray())
        document = QJsonDocument(body.toArray());
    else
        document = QJsonDocument(body.toObject());
    response.status = status;
    response.set_content(document.toJson(QJsonDocument::Compact).toStdString(),
                         "application/json; charset=utf-8");
}

void sendJson(httplib::Response &response, int status, const QJsonObject &body)
{
    // The explicit QJsonValue picks the other overload; passing `body` itself would call this one
    // again without end.
    sendJson(response, status, QJsonValue(body));
}

void sendJson(httplib::Response &response, int status, const QJsonArray &body)
{
    sendJson(response, status, QJsonValue(body));
}

void sendNoContent(httplib::Response &response, int status)
{
    response.status = status;
    response.body.clear();
}

void sendError(httplib::Response &response, int status, const QString &error,
               const QString &description, const QJsonObject &extra)
{
    // The two fixed keys are inserted after the copy, so they win over the same names in `extra`.
    QJsonObject body = extra;
    body.insert(QStringLiteral("error"), error);
    body.insert(QStringLiteral("error_description"), description);
    sendJson(response, status, body);
}

void sendTypedError(httplib::Response &response, int status, const QString &code,
                    const QString &message, const QJsonObject &info, const QString &type)
{
    QJsonObject body{
        {QStringLiteral("type"), type},
        {QStringLiteral("status"), status},
        {QStringLiteral("code"), code},
        {QStringLiteral("message"), message},
    };
    if (!info.isEmpty())
        body.insert(QStringLiteral("info"), info);
    sendJson(response, status, body);
}

void sendBareError(httplib::Response &response, int status, const QString &error)
{
    sendJson(response, status, QJsonObject{{QStringLiteral("error"), error}});
}

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void notFound(httplib::Response &response)
{
    sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The item does not exist or is not yours to see."));
}

} // namespace ferrow::dev::http
