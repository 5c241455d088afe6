/*
 * Builds the addresses of the service's web pages and of the help page and opens them through
 * UrlOpener. The open methods take the base address from the REST client's current settings, and
 * the redirect pages its access token as well, then pass them to the static URL builders. A
 * builder that lacks a part logs an error and answers none, and nothing is opened.
 */
#include "support/UserPage.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

#include "KVTRestClient.h"

FERROW_LOG_TAG("UserPage");

namespace ferrow {

namespace {

std::optional<QUrl> currentBaseURL()
{
    const auto settings = kvt::KVTRestClient::sharedClient().settings();
    // Without settings the web base becomes an empty string, which redirectURL() and signInURL()
    // refuse with an error line.
    if (!settings)
        return std::nullopt;
    return settings->baseURL();
}

QString currentWebBase()
{
    const auto baseURL = currentBaseURL();
    return baseURL ? baseURL->toString() : QString();
}

// One query value: everything but unreserved characters and "/" is percent-encoded.
QString queryValue(const QString &value)
{
    // Encoding keeps a token from breaking up the query: "a+b&c" becomes "a%2Bb%26c", while a path
    // such as "/f" stays readable.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "/"));
}

std::optional<QUrl> makeURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A text without a scheme, such as "/users/sign_in", is a valid URL but a relative one, which
    // leads nowhere by itself.
    if (!url.isValid() || url.isRelative()) {
        TLOG_ERROR(QStringLiteral("Could not create help page url."));
        return std::nullopt;
    }
    return url;
}

} // namespace

const QString UserPage::HelpPageURLString = QStringLiteral("https://support.brindlecove.com/ferrow/");

std::optional<QUrl> UserPage::redirectURL(const QString &webBase, const std::optional<QString> &accessToken,
                                          const QString &redirectPath)
{
    if (!accessToken || accessToken->isEmpty()) {
        TLOG_ERROR(QStringLiteral("Invalid accessToken: nil or zero length."));
        return std::nullopt;
    }
    if (webBase.isEmpty()) {
        TLOG_ERROR(QStringLiteral("Invalid baseURLString: nil or zero length."));
        return std::nullopt;
    }
    return makeURL(webBase + QStringLiteral("/users/sign_in?redirect_url=") + queryValue(redirectPath)
                   + QStringLiteral("&auth=") + queryValue(*accessToken));
}

std::optional<QUrl> UserPage::signInURL(const QString &webBase)
{
    if (webBase.isEmpty()) {
        TLOG_ERROR(QStringLiteral("Invalid hostBase: nil or zero length."));
        return std::nullopt;
    }
    return makeURL(webBase + QStringLiteral("/users/sign_in"));
}

std::optional<QUrl> UserPage::toolboxVORTAURL(const std::optional<QUrl> &baseURL)
{
    if (!baseURL || baseURL->isEmpty()) {
        TLOG_ERROR(QStringLiteral("Invalid baseURL: nil."));
        return std::nullopt;
    }
    QUrl url = *baseURL;
    QString path = url.path();
    // One trailing slash is dropped so that the joined path has no double one: "/x/" and "/x" both
    // become "/x/toolbox/vorta".
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/toolbox/vorta"));
    return url;
}

void UserPage::openURL(const QUrl &url)
{
    UrlOpener::shared()->open(url);
}

void UserPage::openWithURLString(const QString &urlString)
{
    if (const auto url = makeURL(urlString))
        openURL(*url);
}

void UserPage::openWithRedirectPath(const QString &redirectPath)
{
    // The URL carries the access token: it must not show in the process list.
    if (const auto url = redirectURL(currentWebBase(), kvt::KVTRestClient::currentAccessToken(), redirectPath))
        UrlOpener::shared()->openCarryingSecret(*url);
}

void UserPage::openFile()
{
    openWithRedirectPath(QStringLiteral("/f"));
}

void UserPage::openDashboard()
{
    openWithRedirectPath(QStringLiteral("/d"));
}

void UserPage::openLog()
{
    openWithRedirectPath(QStringLiteral("/a"));
}

void UserPage::openHelp()
{
    if (const auto url = makeURL(HelpPageURLString))
        openURL(*url);
}

void UserPage::openSignIn()
{
    // This address holds no token, so the plain openURL() is enough, unlike in
    // openWithRedirectPath().
    if (const auto url = signInURL(currentWebBase()))
        openURL(*url);
}

void UserPage::openToolboxVORTA()
{
    if (const auto url = toolboxVORTAURL(currentBaseURL()))
        openURL(*url);
}

} // namespace ferrow
