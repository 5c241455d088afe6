#include "vorta-sdk-updater/VORTASDKVersionChecker.h"

#include "vorta/request/VORTAClientAPI.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

FERROW_LOG_TAG("VORTASDKVersionChecker");

namespace ferrow {

namespace {

constexpr int ReleaseTimeoutMilliseconds = 5000;

// The body as one JSON value; a bare number, text or null counts as JSON too.
std::optional<QJsonValue> jsonValue(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &parseError);
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                : QStringLiteral("The data is not one JSON value.");
        return std::nullopt;
    }
    return document.array().first();
}

} // namespace

const QString VORTASDKVersionChecker::ReleaseInformationPath = QStringLiteral("/applications/vorta-gateway-release-info.json");

VORTASDKVersionChecker::VORTASDKVersionChecker(std::shared_ptr<VORTAClientAPI> gateway)
    : m_gateway(gateway ? std::move(gateway) : VORTAClientAPI::shared())
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

VORTASDKVersionChecker::~VORTASDKVersionChecker() = default;

void VORTASDKVersionChecker::checkCurrentVersion(Completion<VORTASDKCurrentInformation> completion)
{
    TLOG_INFO(QStringLiteral("checkCurrentVersion()"));
    m_gateway->getSDKInfo([completion = std::move(completion)](const Result<VORTASDKCurrentInformation, VORTAClientAPIError> &result) {
        if (!result) {
            TLOG_INFO(QStringLiteral("checkCurrentVersion() | getSDKInfo() -> failure"));
            TLOG_ERROR(QStringLiteral("checkCurrentVersion() | getSDKInfo() error: ")
                      + result.error().description());
            completion(VORTASDKVersionCheckerError::invalidVersionFormat);
            return;
        }
        TLOG_INFO(QStringLiteral("checkCurrentVersion() | getSDKInfo() -> success(")
                 + result->description() + QLatin1Char(')'));
        completion(*result);
    });
}

void VORTASDKVersionChecker::checkLatestVersion(const QUrl &host, Completion<VORTASDKReleaseInformation> completion)
{
    TLOG_INFO(QStringLiteral("checkLatestVersion(): ") + host.toString());
    QUrl url = host;
    url.setPath(url.path() + ReleaseInformationPath);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(ReleaseTimeoutMilliseconds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    QNetworkReply *reply = m_network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        // Any answer with a body is read, whatever its status: an error page is simply no JSON.
        const QByteArray body = reply->readAll();
        QString error;
        const bool answered = reply->error() == QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        const auto json = answered ? jsonValue(body, &error) : std::nullopt;
        if (!json) {
            TLOG_ERROR(QStringLiteral("checkLatestVersion(): request error: ")
                      + (answered ? error : reply->errorString()));
            completion(VORTASDKVersionCheckerError::invalidVersionFormat);
            return;
        }
        const auto decoded = VORTASDKReleaseInformation::decode(*json);
        if (!decoded) {
            TLOG_ERROR(QStringLiteral("checkLatestVersion(): response parse error: ")
                      + decoded.error().localizedDescription());
            completion(VORTASDKVersionCheckerError::invalidVersionFormat);
            return;
        }
        const VORTASDKReleaseInformation &release = *decoded;
        TLOG_INFO(QStringLiteral("checkLatestVersion() success: ") + release.description());
        completion(release);
    });
}

} // namespace ferrow
