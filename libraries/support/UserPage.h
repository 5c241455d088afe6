#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

// The service's web pages, opened in the user's browser. Pages that need the user's identity
// go through the sign-in page with a redirect path and the current access token, so the
// browser arrives signed in. Inputs are the SDK client's settings and credential of the
// moment; failures are logged and nothing opens. The token never reaches a log line.
class UserPage
{
public:
    static const QString HelpPageURLString; // the maker's support site

    static void openWithURLString(const QString &urlString);
    // `redirectPath` is a path on the web host beginning with "/" ("/f", "/f/<id>").
    static void openWithRedirectPath(const QString &redirectPath);
    static void openFile();      // "/f"
    static void openDashboard(); // "/d"
    static void openLog();       // "/a"
    static void openHelp();
    static void openSignIn();
    static void openToolboxVORTA();

    // The URLs the operations above open, from explicit inputs. `webBase` is the settings'
    // "scheme://host"; a redirect path and the token are percent-encoded as query values
    // ("/" kept), so a path holding "&" or "?" stays one value.
    static std::optional<QUrl> redirectURL(const QString &webBase, const std::optional<QString> &accessToken,
                                           const QString &redirectPath);
    static std::optional<QUrl> signInURL(const QString &webBase);
    static std::optional<QUrl> toolboxVORTAURL(const std::optional<QUrl> &baseURL);

private:
    static void openURL(const QUrl &url);
};

} // namespace ferrow
