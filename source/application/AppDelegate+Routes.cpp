// Window routing: the gateway update and large-file windows, each behind its gates; the
// sign-in window hands over to SignInWindowRoutes, the main windows' routes to WindowRoutes.

#include "AppDelegate.h"

#include "application/SignInWindowRoutes.h"
#include "application/WindowRoutes.h"
#include "application/WindowSlot.h"

#include "authenticate/AuthenticateWindowController.h"
#include "support/authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

#include "core/Log.h"

// Decides whether a window may open, builds it through the makers in the services and keeps a
// guarded pointer to it. The sign-in gate joins the stored login, the REST client's state and the
// device authorization error, and a failed gate leads to the sign-in window. The large-file
// windows share one mapping from window kind to pointer field, used to make, show and dismiss
// them. A window has to be made before it is shown, as showing an empty field does nothing.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

// The body is in this source file alone, so a call from another file with a new controller type
// would find nothing to link against.
template<typename T>
void AppDelegate::adopt(QPointer<T> &field, T *controller, bool clearOnClose)
{
    adoptWindowController(*this, field, controller, clearOnClose);
}

// On false the sign-in window has already been asked for, so a caller has only to return.
bool AppDelegate::passesSignInGate(bool strict)
{
    if (isSignedIn(strict))
        return true;
    gateFailure();
    return false;
}

bool AppDelegate::isSignedIn(bool strict) const
{
    // A stored login is not enough; the client must hold an authenticated session as well.
    if (!UserSecretInfo::get() || !kvt::KVTRestClient::sharedClient().isAuthenticated())
        return false;
    // With a login, an authenticated client and a recorded device authorization error,
    // isSignedIn(false) is true and isSignedIn(true) is false.
    return !strict || !m_deviceAuthorizationError;
}

void AppDelegate::gateFailure()
{
    // The host comes from the environment, so before the first refreshAppEnvironment() a failed
    // gate opens nothing.
    if (m_appEnvironment)
        showAuthWindow(m_appEnvironment->apiSettings().host());
}

void AppDelegate::presentController(WindowController *controller)
{
    controller->showWindow();
}

void AppDelegate::setAuthWindowController(AuthenticateWindowController *controller)
{
    m_signInWindow->setAuthWindowController(controller);
}

AuthenticateWindowController *AppDelegate::authWindowController() const
{
    return m_signInWindow->authWindowController();
}

void AppDelegate::authenticateWindowControllerWillClose(AuthenticateWindowController *controller)
{
    m_signInWindow->authenticateWindowControllerWillClose(controller);
}

void AppDelegate::showAuthWindow(const QString &hostname)
{
    m_signInWindow->showAuthWindow(hostname);
}

void AppDelegate::showVORTASDKUpdaterWindow(const VORTASDKReleasePair &releasePair)
{
    // A window that is already loaded is left as it is: it is neither rebuilt for the new release
    // pair nor brought forward here.
    if (m_vortaSDKUpdaterWindowController && m_vortaSDKUpdaterWindowController->isWindowLoaded())
        return;
    step(QStringLiteral("showVORTASDKUpdaterWindow"));
    if (!m_services.windows.vortaSDKUpdater) {
        TLOG_DEBUG(QStringLiteral("showVORTASDKUpdaterWindow: no gateway update window in this build"));
        return;
    }
    WindowController *controller = m_services.windows.vortaSDKUpdater(releasePair);
    if (!controller)
        return;
    // Adopted with clearOnClose set, unlike the large-file windows, whose fields
    // dismissLargeFileWindow() empties itself.
    adopt(m_vortaSDKUpdaterWindowController, controller, true);
    presentController(m_vortaSDKUpdaterWindowController);
}

// Returns a reference so that callers can replace the pointer as well as read it. The chooser's
// case leaves the switch and shares the last return with any unlisted value.
QPointer<WindowController> &AppDelegate::largeFileWindowField(VORTAWindow window)
{
    switch (window) {
    case VORTAWindow::upload:
        return m_vortaUploadWindowController;
    case VORTAWindow::download:
        return m_vortaDownloadWindowController;
    case VORTAWindow::chooseDestination:
        break;
    }
    return m_vortaChooseDestinationWindowController;
}

WindowController *AppDelegate::largeFileWindowController(VORTAWindow window) const
{
    // The cast lets a const method use the same mapping; only the pointer's value is read, so
    // nothing changes.
    return const_cast<AppDelegate *>(this)->largeFileWindowField(window).data();
}

bool AppDelegate::makeLargeFileWindowController(VORTAWindow window, const VORTAWindowDependency &dependency)
{
    const auto &maker = window == VORTAWindow::upload     ? m_services.windows.vortaUpload
                        : window == VORTAWindow::download ? m_services.windows.vortaDownload
                                                          : m_services.windows.vortaChooseDestination;
    // Checked before the field is touched, so a missing maker leaves an earlier window in place.
    if (!maker) {
        TLOG_DEBUG(QStringLiteral("no such large-file window in this build"));
        return false;
    }
    // The earlier controller is deleted from the event loop, not at once, so a call still running
    // inside it can return first.
    QPointer<WindowController> &field = largeFileWindowField(window);
    // A replaced controller goes: only the store's window handling holds these.
    if (WindowController *previous = field.data())
        previous->deleteLater();
    adopt(field, maker(dependency), false);
    // Read back after the adoption, so true means there is a controller for showLargeFileWindow()
    // to present.
    return field != nullptr;
}

void AppDelegate::showLargeFileWindow(VORTAWindow window)
{
    if (WindowController *controller = largeFileWindowField(window).data())
        presentController(controller);
}

void AppDelegate::dismissLargeFileWindow(VORTAWindow window)
{
    // Forgotten first: a window that tells the store about its closing finds nothing to close.
    QPointer<WindowController> controller = largeFileWindowField(window);
    // The local copy still points to the controller once the field is empty, so the steps below
    // can reach it.
    largeFileWindowField(window) = nullptr;
    if (controller) {
        controller->dismiss();
        controller->deleteLater();
    }
}

void AppDelegate::authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller)
{
    // The completion works through the hooks set in the constructor, among them those that clear
    // the device authorization error and dismiss the sign-in window.
    m_signInCompletion->authenticateWindowControllerDidAuthorize(controller);
}

void AppDelegate::showProjectsWindow()
{
    m_windowRoutes->showProjectsWindow();
}

void AppDelegate::showSearchWindow()
{
    m_windowRoutes->showSearchWindow();
}

void AppDelegate::showDeliveringDirectFileWindow()
{
    m_windowRoutes->showDeliveringDirectFileWindow();
}

void AppDelegate::showChooseDownloadItemWindow()
{
    m_windowRoutes->showChooseDownloadItemWindow();
}

void AppDelegate::showChooseUploadFolderWindow(const QStringList &paths)
{
    m_windowRoutes->showChooseUploadFolderWindow(paths);
}

void AppDelegate::showDownloadListWindow()
{
    m_windowRoutes->showDownloadListWindow();
}

void AppDelegate::showUploadListWindow()
{
    m_windowRoutes->showUploadListWindow();
}

void AppDelegate::uploadFiles(const QStringList &paths, const QString &parentID)
{
    m_windowRoutes->uploadFiles(paths, parentID);
}

WindowController *AppDelegate::projectWindowController() const
{
    return m_windowRoutes->projectWindowController();
}

WindowController *AppDelegate::searchWindowController() const
{
    return m_windowRoutes->searchWindowController();
}

ChooseItemController *AppDelegate::chooseItemWindowController() const
{
    return m_windowRoutes->chooseItemWindowController();
}

WindowController *AppDelegate::downloadListWindowController() const
{
    return m_windowRoutes->downloadListWindowController();
}

} // namespace ferrow
