/*
 * Recognises the service's error bodies and answers questions about the errors made from them.
 * Both entrances, ferrow_errorFromHTTPURLResponse for a response and extractFerrowError for a
 * request that already failed, hand a status and a body to apiErrorFromBody, which tells three
 * body shapes apart and keeps the body's keys as user info. The predicates and text functions
 * further down read the API code back from that info through ferrowErrorCode, so the "code" entry
 * is what joins the two halves. A code's localized text is looked up only after the code is found
 * in the resources' list of API error codes.
 */
#include "FerrowError.h"

#include "KVTHTTPError.h"
#include "KVTJSON.h"
#include "KVTLocalizableResources.h"

#include "core/Log.h"

#include <QJsonObject>

namespace kvt {

using ferrow::Error;

const QString FerrowErrorDomain = QStringLiteral("jp.ferrow.api.error");

const QString FerrowErrorErrorKey = QStringLiteral("error");
const QString FerrowErrorDescriptionKey = QStringLiteral("error_description");
const QString FerrowErrorTypeKey = QStringLiteral("type");
const QString FerrowErrorStatusKey = QStringLiteral("status");
const QString FerrowErrorCodeKey = QStringLiteral("code");
const QString FerrowErrorHelpURLKey = QStringLiteral("help_url");
const QString FerrowErrorMessageKey = QStringLiteral("message");
const QString FerrowErrorRequestIDKey = QStringLiteral("request_id");
const QString FerrowErrorErrorsKey = QStringLiteral("errors");

const QString FerrowErrorCodeForbidden403 = QStringLiteral("forbidden_403");
const QString FerrowErrorCodeRequireHotpOnetimeToken = QStringLiteral("require_hotp_onetime_token");
const QString FerrowErrorCodeRequireTotpOnetimeToken = QStringLiteral("require_totp_onetime_token");
const QString FerrowErrorCodeCannotLoginWithOverlappedEmail = QStringLiteral("cannot_login_with_overlapped_email");
const QString FerrowErrorCodeDeviceExistsButDigestWrong = QStringLiteral("device_exists_but_digest_wrong");
const QString FerrowErrorCodeDeviceExistsButUuidWrong = QStringLiteral("device_exists_but_uuid_wrong");
const QString FerrowErrorCodeNoDeviceHasBeenRegistered = QStringLiteral("no_device_has_been_registered");
const QString FerrowErrorCodeRequestHeaderHasNoDigest = QStringLiteral("request_header_has_no_digest");
const QString FerrowErrorCodeRequestHeaderHasNoUuid = QStringLiteral("request_header_has_no_uuid");
// The text is worded differently from the constant's name; codeIsOneOf compares it character for
// character.
const QString FerrowErrorCodeThisDeviceDoesNotPermittedByAdmin =
    QStringLiteral("this_device_does_not_be_permitted_by_admin");

namespace {

const QString ErrorTable = QStringLiteral("KVTAPIErrorTable");

// The localized text of a code value when it is a non-empty text.
std::optional<QString> localizedTextOfValue(const QJsonValue &code)
{
    if (!code.isString())
        return std::nullopt;
    return FerrowErrorLocalizedDescriptionWithErrorCode(code.toString());
}

// The info starts as a copy of the body, so a value that isn't text must also remove the entry;
// otherwise a body key of the same name would pass for the description.
void setDescription(QVariantMap &info, const QJsonValue &text)
{
    if (text.isString())
        info.insert(Error::LocalizedDescriptionKey, text.toString());
    else
        info.remove(Error::LocalizedDescriptionKey);
}

// Steps shared by the extraction of a failed request and the error of a response: the body's
// error object, by shape, as an API error of the given status.
std::optional<Error> apiErrorFromBody(qint64 status, const QByteArray &body)
{
    if (body.isEmpty())
        return std::nullopt;
    const std::optional<QJsonValue> parsed = KVTJSON::parse(body, true);
    if (!parsed) {
        // A 403 whose body isn't JSON, an HTML page for instance, still becomes an API error; with
        // another status such a body gives none.
        if (status == 403)
            return ferrowForbiddenError();
        LOG_INFO(QString::fromUtf8(body));
        return std::nullopt;
    }
    // Valid JSON of another kind, such as an array, gives none even for a 403.
    if (!parsed->isObject())
        return std::nullopt;

    const QJsonObject object = parsed->toObject();
    QVariantMap info = object.toVariantMap();
    // The shapes are tried in order and the first match wins. This one names its code "error", so
    // the code is copied to "code", where ferrowErrorCode looks. With status 400,
    // {"error":"invalid_grant","error_description":"expired"} gets the code "invalid_grant" and,
    // when the resources have no text for it, the description "expired".
    if (object.contains(FerrowErrorErrorKey) && object.contains(FerrowErrorDescriptionKey)) {
        const QJsonValue code = object.value(FerrowErrorErrorKey);
        info.insert(FerrowErrorCodeKey, code.toVariant());
        const auto localized = localizedTextOfValue(code);
        if (localized && !localized->isEmpty())
            info.insert(Error::LocalizedDescriptionKey, *localized);
        else
            setDescription(info, object.value(FerrowErrorDescriptionKey));
    } else if (object.contains(FerrowErrorTypeKey) && object.contains(FerrowErrorStatusKey)
               && object.contains(FerrowErrorCodeKey) && object.contains(FerrowErrorMessageKey)) {
        // Here the body already has its code under "code"; only the description is chosen, the
        // localized text before the service's "message".
        const auto localized = localizedTextOfValue(object.value(FerrowErrorCodeKey));
        if (localized && !localized->isEmpty())
            info.insert(Error::LocalizedDescriptionKey, *localized);
        else
            setDescription(info, object.value(FerrowErrorMessageKey));
    } else if (object.contains(FerrowErrorErrorKey)) {
        // With "error" alone, its text is taken as a message: it is neither localized nor copied
        // to "code".
        setDescription(info, object.value(FerrowErrorErrorKey));
    } else {
        return std::nullopt;
    }
    // The body's keys were copied wholesale, so one with this name is dropped; in this file only
    // the fallback in ferrow_errorFromHTTPURLResponse sets a recovery suggestion.
    info.remove(Error::LocalizedRecoverySuggestionKey);
    return Error(FerrowErrorDomain, status, info);
}

// Takes pointers so that the list doesn't copy the string constants. An error outside the API
// domain has no code and so matches nothing.
bool codeIsOneOf(const Error &error, std::initializer_list<const QString *> codes)
{
    const auto code = ferrowErrorCode(error);
    if (!code)
        return false;
    for (const QString *candidate : codes) {
        if (*code == *candidate)
            return true;
    }
    return false;
}

} // namespace

bool FerrowErrorLocalizableWithErrorCode(const QString &code)
{
    if (code.isEmpty())
        return false;
    const auto codes = KVTLocalizableResources::apiErrorCodes();
    // Without a list of codes, no code counts as localizable.
    return codes && codes->contains(code);
}

std::optional<QString> FerrowErrorLocalizedDescriptionWithErrorCode(const QString &code)
{
    if (!FerrowErrorLocalizableWithErrorCode(code))
        return std::nullopt;
    const auto text = KVTLocalizableResources::localizedString(code, ErrorTable, QString());
    // An empty text counts as none, so a listed code can still end up without a description.
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

Error ferrowForbiddenError()
{
    QVariantMap info;
    // Without a text in the resources the error is still made, just with no description entry.
    if (const auto text = FerrowErrorLocalizedDescriptionWithErrorCode(FerrowErrorCodeForbidden403))
        info.insert(Error::LocalizedDescriptionKey, *text);
    return Error(FerrowErrorDomain, 403, info);
}

Error ferrow_errorFromHTTPURLResponse(int statusCode, const QByteArray &responseData)
{
    // The API reading comes first; the plain HTTP error below is for bodies it gives none for,
    // such as an empty one.
    if (auto error = apiErrorFromBody(statusCode, responseData))
        return *error;
    QVariantMap info;
    info.insert(Error::LocalizedRecoverySuggestionKey, QString::fromUtf8(responseData));
    return Error(KVTHTTPError::ResponseDomain, statusCode, info);
}

std::optional<Error> extractFerrowError(const Error &error)
{
    if (!isHTTPClientErrorDomain(error))
        return std::nullopt;
    const QVariantMap &info = error.userInfo();
    // The error's own code is only the default; a status stored in the info replaces it. An error
    // with code 5 and a stored status of 404 gives an API error with code 404.
    qint64 status = error.code();
    if (info.contains(KVTHTTPError::ResponseStatusKey))
        status = info.value(KVTHTTPError::ResponseStatusKey).toInt();
    const QVariant body = info.value(KVTHTTPError::ResponseDataKey);
    // A missing entry gives an invalid QVariant, which fails this test too, so errors without a
    // stored body end here.
    if (body.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return apiErrorFromBody(status, body.toByteArray());
}

bool isHTTPClientErrorDomain(const Error &error)
{
    // Compares only the start of the domain, so the several domains that share the prefix all
    // count.
    return error.domain().startsWith(KVTHTTPError::DomainPrefix);
}

bool isFerrowErrorDomain(const Error &error)
{
    return error.domain() == FerrowErrorDomain;
}

std::optional<QString> ferrowErrorCode(const Error &error)
{
    if (!isFerrowErrorDomain(error))
        return std::nullopt;
    const QVariant code = error.userInfo().value(FerrowErrorCodeKey);
    // The type is checked before the text because toString would turn a numeric code such as 1001
    // into "1001".
    if (code.typeId() != QMetaType::QString || code.toString().isEmpty())
        return std::nullopt;
    return code.toString();
}

std::optional<QString> ferrowErrorDescription(const Error &error)
{
    if (!isFerrowErrorDomain(error))
        return std::nullopt;
    const QVariant description = error.userInfo().value(FerrowErrorDescriptionKey);
    // Unlike a code, an empty description is returned as it is. Bodies without "error_description"
    // give none, even when the error has a localized description.
    if (description.typeId() != QMetaType::QString)
        return std::nullopt;
    return description.toString();
}

bool isOnetimeTokenRequiredError(const Error &error)
{
    return codeIsOneOf(error, {&FerrowErrorCodeRequireHotpOnetimeToken, &FerrowErrorCodeRequireTotpOnetimeToken});
}

bool isCannotLoginWithOverlappedEmailError(const Error &error)
{
    return codeIsOneOf(error, {&FerrowErrorCodeCannotLoginWithOverlappedEmail});
}

bool isDeviceAuthorizationError(const Error &error)
{
    // Both conditions must hold: the same API code with status 403 is not a device authorization
    // error.
    return error.code() == 401
        && codeIsOneOf(error, {&FerrowErrorCodeDeviceExistsButDigestWrong, &FerrowErrorCodeDeviceExistsButUuidWrong,
                               &FerrowErrorCodeNoDeviceHasBeenRegistered, &FerrowErrorCodeRequestHeaderHasNoDigest,
                               &FerrowErrorCodeRequestHeaderHasNoUuid,
                               &FerrowErrorCodeThisDeviceDoesNotPermittedByAdmin});
}

bool ferrow_localizable(const Error &error)
{
    const auto code = ferrowErrorCode(error);
    return code && FerrowErrorLocalizableWithErrorCode(*code);
}

std::optional<QString> ferrow_localizedDescription(const Error &error)
{
    const auto code = ferrowErrorCode(error);
    if (!code)
        return error.localizedDescription();
    // The error's own description isn't used as a substitute here, so callers must expect none for
    // a code without a localized text.
    return FerrowErrorLocalizedDescriptionWithErrorCode(*code);
}

std::optional<QString> ferrow_alertMessageWithDefaultMessage(const Error &error,
                                                             const std::optional<QString> &defaultMessage)
{
    const QString description = error.localizedDescription();
    // An API error's description is returned even when empty, and the default message is ignored.
    if (isFerrowErrorDomain(error))
        return description;
    if (description.isEmpty())
        return defaultMessage;
    // "Upload failed" and "Timed out" give "Upload failed", a line break, then the dot and "Timed
    // out". Passing both texts to one arg call fills the places in a single pass, so a "%2" inside
    // the default message stays as it is.
    if (defaultMessage && !defaultMessage->isEmpty())
        return QStringLiteral("%1\n\u30FB%2").arg(*defaultMessage, description);
    return description;
}

} // namespace kvt
