/*
 * Builds the Error values for requests that failed, with a domain and code for programs to test
 * and a user-info map for the text shown. Answers with a bad status or an unreadable body go to
 * ResponseDomain, refused redirects to RedirectDomain, and failures without a usable answer to the
 * general network domain. The request's URL is added only when valid. responseStatus() reads back
 * the status that the builders for answers and redirects stored.
 */
#include "KVTHTTPError.h"

namespace kvt {

using ferrow::Error;

// Both domains below begin with this text, so a test for the prefix matches either. Errors in
// Error::NetworkDomain do not match it.
const QString KVTHTTPError::DomainPrefix = QStringLiteral("ferrow.http.error");
const QString KVTHTTPError::ResponseDomain = QStringLiteral("ferrow.http.error.response");
const QString KVTHTTPError::RedirectDomain = QStringLiteral("ferrow.http.error.redirect");
const QString KVTHTTPError::ResponseStatusKey = QStringLiteral("ferrow.http.response.status");
const QString KVTHTTPError::ResponseDataKey = QStringLiteral("ferrow.http.response.data");

namespace {

// Gives the words that statusError() puts into its description.
QString reasonPhrase(int status)
{
    switch (status) {
    case 400: return QStringLiteral("bad request");
    case 401: return QStringLiteral("unauthorized");
    case 402: return QStringLiteral("payment required");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not found");
    case 405: return QStringLiteral("method not allowed");
    case 408: return QStringLiteral("request timed out");
    case 409: return QStringLiteral("conflict");
    case 410: return QStringLiteral("no longer exists");
    case 413: return QStringLiteral("request too large");
    case 422: return QStringLiteral("unprocessable entity");
    case 429: return QStringLiteral("too many requests");
    case 500: return QStringLiteral("internal server error");
    case 501: return QStringLiteral("unimplemented");
    case 502: return QStringLiteral("bad gateway");
    case 503: return QStringLiteral("service unavailable");
    case 504: return QStringLiteral("gateway timed out");
    default:
        // Checked from the highest range down, since 505 would also pass the test for 400. So 505
        // gives "server error", 418 "client error", 304 "redirected" and 204 "unexpected
        // response".
        if (status >= 500)
            return QStringLiteral("server error");
        if (status >= 400)
            return QStringLiteral("client error");
        if (status >= 300)
            return QStringLiteral("redirected");
        return QStringLiteral("unexpected response");
    }
}

QVariantMap responseUserInfo(int status, const QByteArray &body, const QUrl &url)
{
    QVariantMap info;
    info.insert(KVTHTTPError::ResponseStatusKey, status);
    // The bytes are stored unchanged, even when empty, so a caller can still parse them.
    info.insert(KVTHTTPError::ResponseDataKey, body);
    if (url.isValid())
        info.insert(Error::UrlKey, url);
    return info;
}

} // namespace

// The code is BadServerResponse for every status; the status itself is in the user info and the
// description. For 404 the text is "Request failed: not found, HTTP status 404".
Error KVTHTTPError::statusError(int status, const QByteArray &body, const QUrl &url)
{
    QVariantMap info = responseUserInfo(status, body, url);
    // The status closes the description: the error dispatch reads it back from there when the
    // body holds no API error.
    info.insert(Error::LocalizedDescriptionKey,
                QStringLiteral("Request failed: %1, HTTP status %2").arg(reasonPhrase(status)).arg(status));
    // This copy is for reading: fromUtf8() replaces bytes that are not valid UTF-8, while
    // ResponseDataKey keeps the original ones.
    if (!body.isEmpty())
        info.insert(Error::LocalizedRecoverySuggestionKey, QString::fromUtf8(body));
    return Error(ResponseDomain, Error::BadServerResponse, info);
}

// Meant for an answer that came but whose body could not be read, so the status may well be 200.
// It shares the domain of statusError() and differs from it by its code.
Error KVTHTTPError::decodingError(int status, const QByteArray &body, const QUrl &url)
{
    QVariantMap info = responseUserInfo(status, body, url);
    info.insert(Error::LocalizedDescriptionKey,
                QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
    return Error(ResponseDomain, Error::CannotDecodeContentData, info);
}

// Folds the network layer's many codes into a few, each with a fixed text. `detail` does not alter
// the choice; it is only kept as the failure reason.
Error KVTHTTPError::transportError(QNetworkReply::NetworkError code, const QString &detail, const QUrl &url,
                                   bool cancelled)
{
    qint64 urlCode = Error::Unknown;
    QString text;
    switch (code) {
    case QNetworkReply::OperationCanceledError:
        // This code stands for two cases. The connection pool's timers also report it, so without
        // `cancelled` it is taken as a time-out.
        if (cancelled)
            return cancellationError(url);
        urlCode = Error::TimedOut;
        text = QStringLiteral("The request timed out.");
        break;
    case QNetworkReply::TimeoutError:
        urlCode = Error::TimedOut;
        text = QStringLiteral("The request timed out.");
        break;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        urlCode = Error::CannotConnectToHost;
        text = QStringLiteral("Could not connect to the server.");
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        urlCode = Error::NetworkConnectionLost;
        text = QStringLiteral("The network connection was lost.");
        break;
    case QNetworkReply::HostNotFoundError:
        urlCode = Error::CannotFindHost;
        text = QStringLiteral("A server with the specified hostname could not be found.");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        urlCode = Error::SecureConnectionFailed;
        text = QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        urlCode = Error::NotConnectedToInternet;
        text = QStringLiteral("The Internet connection appears to be offline.");
        break;
    // A redirect refused as insecure shares the code and the text of too many redirects.
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        urlCode = Error::HttpTooManyRedirects;
        text = QStringLiteral("Too many HTTP redirects.");
        break;
    case QNetworkReply::ProtocolUnknownError:
        urlCode = Error::UnsupportedUrl;
        text = QStringLiteral("unsupported URL");
        break;
    case QNetworkReply::ProxyTimeoutError:
        urlCode = Error::TimedOut;
        text = QStringLiteral("The request timed out.");
        break;
    // ProtocolFailure and ProtocolInvalidOperationError, which the connection pool reports, end up
    // here, so only `detail` tells what went wrong.
    default:
        urlCode = Error::Unknown;
        text = QStringLiteral("An unknown error occurred.");
        break;
    }
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey, text);
    if (!detail.isEmpty())
        info.insert(Error::LocalizedFailureReasonKey, detail);
    if (url.isValid())
        info.insert(Error::UrlKey, url);
    return Error(Error::NetworkDomain, urlCode, info);
}

// Also the result of transportError() for a cancelled request, so both ways of reporting a
// cancellation give the same domain and code.
Error KVTHTTPError::cancellationError(const QUrl &url)
{
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey, QStringLiteral("cancelled"));
    if (url.isValid())
        info.insert(Error::UrlKey, url);
    return Error(Error::NetworkDomain, Error::Cancelled, info);
}

Error KVTHTTPError::headerLineBreakError(const QUrl &url)
{
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey,
                QStringLiteral("A header of the request holds a line break or a null character; the request was not sent."));
    if (url.isValid())
        info.insert(Error::UrlKey, url);
    // The code is the same Unknown that transportError() falls back to, so only the description
    // sets this error apart.
    return Error(Error::NetworkDomain, Error::Unknown, info);
}

// `detail` is expected to name the bound that was passed, and is left out when empty.
Error KVTHTTPError::oversizedAnswerError(const QString &detail, const QUrl &url)
{
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey, QStringLiteral("The server\u2019s answer is too large to be read."));
    if (!detail.isEmpty())
        info.insert(Error::LocalizedFailureReasonKey, detail);
    if (url.isValid())
        info.insert(Error::UrlKey, url);
    return Error(Error::NetworkDomain, Error::DataLengthExceedsMaximum, info);
}

Error KVTHTTPError::redirectError(int status, const QUrl &target, const QUrl &url)
{
    // Only scheme, host and port remain, so a user name, password or token in the target does not
    // get into the message.
    const QUrl origin = target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QVariantMap info;
    info.insert(ResponseStatusKey, status);
    info.insert(Error::LocalizedDescriptionKey,
                QStringLiteral("The server redirected the request to another host (%1); the request was not sent there.")
                    .arg(origin.toDisplayString()));
    if (url.isValid())
        info.insert(Error::UrlKey, url);
    // Here the status is the code itself, 302 for example, unlike in statusError(). UrlKey holds
    // the URL first asked for, not the target.
    return Error(RedirectDomain, status, info);
}

// Gives 0 when the error carries no status, as with transport failures and cancellations, because
// a missing value converts to 0.
int KVTHTTPError::responseStatus(const ferrow::Error &error)
{
    return error.userInfo().value(ResponseStatusKey).toInt();
}

} // namespace kvt
