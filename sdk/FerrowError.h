#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// API errors of the service: failed requests whose body carries an error object become errors of
// the domain "jp.ferrow.api.error" with the HTTP status as code and the body's keys as user info.
// The functions here build them and answer what callers ask of them.

namespace kvt {

extern const QString FerrowErrorDomain; // "jp.ferrow.api.error"

// Keys of the service's error bodies.
extern const QString FerrowErrorErrorKey;       // "error"
extern const QString FerrowErrorDescriptionKey; // "error_description"
extern const QString FerrowErrorTypeKey;        // "type"
extern const QString FerrowErrorStatusKey;      // "status"
extern const QString FerrowErrorCodeKey;        // "code"
extern const QString FerrowErrorHelpURLKey;     // "help_url"
extern const QString FerrowErrorMessageKey;     // "message"
extern const QString FerrowErrorRequestIDKey;   // "request_id"
extern const QString FerrowErrorErrorsKey;      // "errors"

// API error codes the programs test for.
extern const QString FerrowErrorCodeForbidden403;
extern const QString FerrowErrorCodeRequireHotpOnetimeToken;
extern const QString FerrowErrorCodeRequireTotpOnetimeToken;
extern const QString FerrowErrorCodeCannotLoginWithOverlappedEmail;
extern const QString FerrowErrorCodeDeviceExistsButDigestWrong;
extern const QString FerrowErrorCodeDeviceExistsButUuidWrong;
extern const QString FerrowErrorCodeNoDeviceHasBeenRegistered;
extern const QString FerrowErrorCodeRequestHeaderHasNoDigest;
extern const QString FerrowErrorCodeRequestHeaderHasNoUuid;
extern const QString FerrowErrorCodeThisDeviceDoesNotPermittedByAdmin;

// Whether the host program's resources have a text for the code (false for an empty code).
bool FerrowErrorLocalizableWithErrorCode(const QString &code);
// The localized text of the code, or none when it has none.
std::optional<QString> FerrowErrorLocalizedDescriptionWithErrorCode(const QString &code);

// 403 of the API domain with the localized "forbidden_403" text as description.
ferrow::Error ferrowForbiddenError();

// The API error that a response and its body give; when the body gives none, an HTTP-client
// error with the status as code and the body text as recovery suggestion.
ferrow::Error ferrow_errorFromHTTPURLResponse(int statusCode, const QByteArray &responseData);

// The API error that the body of a failed request gives, or none.
std::optional<ferrow::Error> extractFerrowError(const ferrow::Error &error);

bool isHTTPClientErrorDomain(const ferrow::Error &error);
bool isFerrowErrorDomain(const ferrow::Error &error);

// The API error code ("code" of the user info) of an API-domain error; none otherwise, and none
// for an empty or non-text code.
std::optional<QString> ferrowErrorCode(const ferrow::Error &error);
std::optional<QString> ferrowErrorDescription(const ferrow::Error &error);

bool isOnetimeTokenRequiredError(const ferrow::Error &error);
bool isCannotLoginWithOverlappedEmailError(const ferrow::Error &error);
// A 401 whose API code is one of the device-restriction codes.
bool isDeviceAuthorizationError(const ferrow::Error &error);

bool ferrow_localizable(const ferrow::Error &error);
// Without an API code the error's own description; with one, the code's localized text or none.
std::optional<QString> ferrow_localizedDescription(const ferrow::Error &error);
// The text of an alert about the error (an API error speaks for itself; others follow the
// default message after a line break and a middle dot).
std::optional<QString> ferrow_alertMessageWithDefaultMessage(const ferrow::Error &error,
                                                             const std::optional<QString> &defaultMessage);

} // namespace kvt
