#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace ferrow {

// An error value: a domain, a code within it and a dictionary of details, as the service's
// error domains and the programs' own error enumerations use them. Errors are values; they
// are copied freely and never thrown.
class Error
{
public:
    // Well-known keys of userInfo().
    static const QString LocalizedDescriptionKey;        // QString shown to the user
    static const QString LocalizedFailureReasonKey;      // QString
    static const QString LocalizedRecoverySuggestionKey; // QString
    static const QString UnderlyingErrorKey;             // QVariant holding an Error
    static const QString UrlKey;                         // QUrl of a failed request

    // Domain of transport-level failures (connection refused, time-outs, TLS, cancellation).
    static const QString NetworkDomain;
    // Codes of NetworkDomain, following the usual URL-loading code numbers so that tables keyed
    // by them keep their meaning.
    enum NetworkCode : int {
        Unknown = -1,
        Cancelled = -999,
        BadUrl = -1000,
        TimedOut = -1001,
        UnsupportedUrl = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        DnsLookupFailed = -1006,
        HttpTooManyRedirects = -1007,
        ResourceUnavailable = -1008,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        UserCancelledAuthentication = -1012,
        UserAuthenticationRequired = -1013,
        ZeroByteResource = -1014,
        CannotDecodeContentData = -1016,
        CannotParseResponse = -1017,
        DataLengthExceedsMaximum = -1103,
        SecureConnectionFailed = -1200,
        ServerCertificateUntrusted = -1202,
        CannotCreateFile = -3000,
        CannotWriteToFile = -3003,
    };

    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap &userInfo() const { return m_userInfo; }

    // The user-facing description: the LocalizedDescriptionKey entry when present, otherwise a
    // generic text naming the domain and code.
    QString localizedDescription() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;

    bool hasUnderlyingError() const;
    Error underlyingError() const;

    // A copy with one more (or replaced) userInfo entry.
    Error withUserInfo(const QString &key, const QVariant &value) const;

    bool isCancellation() const { return m_domain == NetworkDomain && m_code == Cancelled; }

    // "Domain=<domain> Code=<code> \"<description>\"", for logs. Never contains userInfo values
    // other than the description.
    QString debugDescription() const;

    friend bool operator==(const Error &a, const Error &b)
    {
        return a.m_domain == b.m_domain && a.m_code == b.m_code;
    }

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

} // namespace ferrow

Q_DECLARE_METATYPE(ferrow::Error)
