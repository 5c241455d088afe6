#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

namespace kvt {

// Errors of the SDK's HTTP client. Transport failures are errors of ferrow::Error::NetworkDomain;
// a response the client cannot accept (a status outside 200-299, a body that is no JSON) is an
// error of a domain beginning with DomainPrefix that carries the response's status and body.
class KVTHTTPError
{
public:
    KVTHTTPError() = delete;

    static const QString DomainPrefix;          // "ferrow.http.error"
    static const QString ResponseDomain;        // "ferrow.http.error.response"
    static const QString RedirectDomain;        // "ferrow.http.error.redirect"
    static const QString ResponseStatusKey;     // int: HTTP status of the failing response
    static const QString ResponseDataKey;       // QByteArray: body of the failing response

    // A response with a status outside 200-299. Its description ends with the three digits of
    // the status; the body text, when there is one, is its recovery suggestion.
    static ferrow::Error statusError(int status, const QByteArray &body, const QUrl &url);
    // A 2xx response whose body could not be decoded.
    static ferrow::Error decodingError(int status, const QByteArray &body, const QUrl &url);
    // The transport error of a reply that got no HTTP response. `cancelled` tells an abort of
    // ours from one of the network stack (a transfer time-out).
    static ferrow::Error transportError(QNetworkReply::NetworkError code, const QString &detail, const QUrl &url,
                                        bool cancelled);
    static ferrow::Error cancellationError(const QUrl &url);
    // A request not sent because a header's name or value holds a line break or a null
    // character, which would have added headers of its own.
    static ferrow::Error headerLineBreakError(const QUrl &url);
    // An answer that went beyond what a request may hold (its body, its head, a chunk line);
    // `detail`, the failure reason, says which. Nothing more of it was read.
    static ferrow::Error oversizedAnswerError(const QString &detail, const QUrl &url);
    // A redirect to another origin that was not followed (code: the redirect's status). The
    // description names the target's scheme, host and port only: the rest of a location may
    // carry anything.
    static ferrow::Error redirectError(int status, const QUrl &target, const QUrl &url);

    // The HTTP status an error carries, 0 when it has none.
    static int responseStatus(const ferrow::Error &error);
};

} // namespace kvt
