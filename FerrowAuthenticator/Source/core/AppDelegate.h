#pragma once

#include "AppEnvironment.h"
#include "AuthenticateWindowController.h"
#include "AuthenticateWindowControllerDelegate.h"
#include "URLSchemeService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow::authenticator {

// The helper's application delegate: launch and termination, the status menu's actions, the
// intake of URLs and their routing to the authentication window.
//
// The first URL whose host the host table knows makes the run's environment (one service host
// per run) and configures the SDK client; every later URL and the "open window" entry bring up
// that environment's window. URLs that arrive before launching has finished are served at its
// end, after the device secrets have been restored; later ones at once. Main thread only.
class AppDelegate : public QObject, public AuthenticateWindowControllerDelegate
{
    Q_OBJECT

public:
    struct Options
    {
        AuthenticateWindowController::Options window;
        // Puts the status item and its menu in place (the program's windows library); none in
        // tests and where the desktop has no tray.
        std::function<void(AppDelegate &)> setUpStatusItem;
        // The URL-scheme registration; the program's shared one when none is given.
        std::shared_ptr<URLSchemeService> schemeService;
    };

    explicit AppDelegate(Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Application callbacks.
    void applicationDidFinishLaunching();
    void applicationOpenURLs(const QList<QUrl> &urls);
    void applicationWillTerminate();

    void handleURL(const QUrl &url);
    void showAuthWindow(AppEnvironment &environment);

    // Status menu actions and their validation (by the entry's tag).
    void openMainWindow();
    void openLogFolderAction();
    void clearDeviceSecretAction();
    bool validateMenuItem(int tag) const;

    bool isLaunched() const { return m_launched; }
    AuthenticateWindowController *authWindowController() const { return m_authWindowController; }
    const std::optional<QUrl> &willHandleURL() const { return m_willHandleURL; }

    // AuthenticateWindowControllerDelegate
    AppEnvironment *appEnvironment() override { return m_appEnvironment.get(); }
    void authenticateWindowControllerWillClose(AuthenticateWindowController *controller) override;

private:
    void setUpCustomURLSchemeHandler();

    Options m_options;
    QPointer<AuthenticateWindowController> m_authWindowController;
    std::unique_ptr<AppEnvironment> m_appEnvironment;
    std::optional<QUrl> m_willHandleURL;
    bool m_launched = false;
};

} // namespace ferrow::authenticator
