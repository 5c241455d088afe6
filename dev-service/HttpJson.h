#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUrlQuery>

#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// Reading requests and writing JSON answers for the endpoints of the service.
namespace ferrow::dev::http {

// The body as a JSON object; `ok` (optional) tells whether the body was one. An empty body
// counts as an empty object.
QJsonObject jsonBody(const httplib::Request &request, bool *ok = nullptr);

// Text fields of a multipart/form-data or application/x-www-form-urlencoded body (the first
// value of each name). Empty for other bodies.
QMap<QString, QString> formFields(const httplib::Request &request);

// The query of the request target, decoded.
QUrlQuery query(const httplib::Request &request);

// First value of a header, case-insensitively; empty when absent.
QString header(const httplib::Request &request, const char *name);

// The token of "Authorization: Bearer <token>"; empty when there is none.
QString bearerToken(const httplib::Request &request);

// Path captures of the route's pattern (index 1 is the first group).
QString pathArgument(const httplib::Request &request, int index);

void sendJson(httplib::Response &response, int status, const QJsonValue &body);
void sendJson(httplib::Response &response, int status, const QJsonObject &body);
void sendJson(httplib::Response &response, int status, const QJsonArray &body);
void sendNoContent(httplib::Response &response, int status = 204);

// The service's three error body shapes:
// A {"error", "error_description"} — OAuth and most refusals;
void sendError(httplib::Response &response, int status, const QString &error,
               const QString &description, const QJsonObject &extra = {});
// B {"type", "status", "code", "message"[, "info"]} — API errors such as item_exists_error;
void sendTypedError(httplib::Response &response, int status, const QString &code,
                    const QString &message, const QJsonObject &info = {},
                    const QString &type = QStringLiteral("error"));
// C {"error"}.
void sendBareError(httplib::Response &response, int status, const QString &error);

// 404 "not_found": the item does not exist, or the caller may not see it (the two look alike).
void notFound(httplib::Response &response);

// A header or body text of cpp-httplib as UTF-8.
QString fromStd(const std::string &text);

} // namespace ferrow::dev::http
