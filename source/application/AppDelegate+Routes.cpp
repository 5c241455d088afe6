// Window routing: the projects, search, sign-in, delivery progress, chooser, list and gateway
// update windows, each behind its gates.

#include "AppDelegate.h"

#include "support/AppNotification.h"
#include "authenticate/AuthenticateWindowController.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "ui/Alert.h"

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

template<typename T>
void AppDelegate::adopt(QPointer<T> &field, T *controller, bool clearOnClose)
{
    field = controller;
    if (!controller)
        return;
    controller->setParent(this);
    if (clearOnClose) {
        connect(controller, &WindowController::windowWillClose, this, [this, &field](WindowController *closing) {
            if (field == closing) {
                field = nullptr;
                closing->deleteLater();
            }
        });
    }
}

template<typename T>
bool AppDelegate::reuseOrCreate(QPointer<T> &field, const std::function<T *()> &maker, bool clearOnClose,
                                const char *route)
{
    if (field && field->isWindowLoaded())
        return true;
    if (!maker) {
        TLOG_DEBUG(QStringLiteral("%1: the window is not part of this build").arg(QLatin1String(route)));
        return false;
    }
    adopt(field, maker(), clearOnClose);
    return field != nullptr;
}

bool AppDelegate::passesSignInGate(bool strict)
{
    if (isSignedIn(strict))
        return true;
    gateFailure();
    return false;
}

bool AppDelegate::isSignedIn(bool strict) const
{
    if (!UserSecretInfo::get() || !kvt::KVTRestClient::sharedClient().isAuthenticated())
        return false;
    return !strict || !m_deviceAuthorizationError;
}

void AppDelegate::gateFailure()
{
    if (m_appEnvironment)
        showAuthWindow(m_appEnvironment->apiSettings().host());
}

bool AppDelegate::passesStorageTypeGate()
{
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (enterprise && enterprise->storageType() == MCSStorageTypeObject)
        return true;
    AlertPresenter::Request request;
    request.messageText = L10n::downloadNotSupportedMessageText();
    request.informativeText = L10n::downloadNotSupportedInformativeText();
    request.critical = true;
    m_services.alerts->runModal(request, {});
    step(QStringLiteral("storageTypeRefusal"));
    return false;
}

void AppDelegate::presentController(WindowController *controller)
{
    controller->showWindow();
}

void AppDelegate::setAuthWindowController(AuthenticateWindowController *controller)
{
    // A replaced sign-in window goes with its controller: two sign-in windows on screen would
    // race each other for the same session.
    QPointer<AuthenticateWindowController> previous = m_authWindowController;
    m_authWindowController = controller;
    if (previous && previous != controller) {
        previous->setDelegate(nullptr);
        previous->dismiss();
        previous->deleteLater();
    }
    if (controller) {
        controller->setParent(this);
        controller->setDelegate(this);
    }
}

void AppDelegate::authenticateWindowControllerWillClose(AuthenticateWindowController *controller)
{
    if (!controller)
        return;
    if (m_authWindowController == controller)
        m_authWindowController = nullptr;
    controller->setDelegate(nullptr);
    controller->deleteLater();
}

void AppDelegate::showAuthWindow(const QString &hostname)
{
    TLOG_INFO(QStringLiteral("showAuthWindow"));
    step(QStringLiteral("showAuthWindow: ") + hostname);
    setAuthWindowController(m_services.windows.auth(hostname, this));
    if (m_authWindowController)
        m_authWindowController->showWindow();
}

void AppDelegate::showProjectsWindow()
{
    TLOG_INFO(QStringLiteral("showProjectsWindow"));
    if (!passesSignInGate(true))
        return;
    m_services.menus->setProjectMenuVisible(true);
    step(QStringLiteral("showProjectsWindow"));
    if (reuseOrCreate(m_projectWindowController, m_services.windows.projects, true, "showProjectsWindow")) {
        m_services.menus->installMenuBar(m_projectWindowController->window());
        presentController(m_projectWindowController);
    }
}

void AppDelegate::showSearchWindow()
{
    TLOG_INFO(QStringLiteral("showSearchWindow"));
    if (!passesSignInGate(false))
        return;
    step(QStringLiteral("showSearchWindow"));
    if (reuseOrCreate(m_searchWindowController, m_services.windows.search, true, "showSearchWindow")) {
        m_services.menus->installMenuBar(m_searchWindowController->window());
        presentController(m_searchWindowController);
    }
}

void AppDelegate::showDeliveringDirectFileWindow()
{
    TLOG_INFO(QStringLiteral("showDeliveringDirectFileWindow"));
    if (!passesSignInGate(true))
        return;
    step(QStringLiteral("showDeliveringDirectFileWindow"));
    if (m_directItemMailProgressWindowController && m_directItemMailProgressWindowController->isWindowLoaded()) {
        auto *controller = m_directItemMailProgressWindowController.data();
        controller->updateEmptyView(controller->operationCount() == 0);
        controller->reloadData();
        presentController(controller);
        return;
    }
    if (!m_services.windows.deliveringDirectFile) {
        TLOG_DEBUG(QStringLiteral("showDeliveringDirectFileWindow: no delivery window in this build"));
        return;
    }
    adopt(m_directItemMailProgressWindowController, m_services.windows.deliveringDirectFile(), false);
    if (auto *controller = m_directItemMailProgressWindowController.data()) {
        presentController(controller);
        controller->updateEmptyView(controller->operationCount() == 0);
    }
}

void AppDelegate::showChooseDownloadItemWindow()
{
    TLOG_INFO(QStringLiteral("showChooseDownloadItemWindow"));
    showChooseItemWindow(TransferBehavior::download, {});
}

void AppDelegate::showChooseUploadFolderWindow(const QStringList &paths)
{
    TLOG_INFO(QStringLiteral("showChooseUploadFolderWindow"));
    showChooseItemWindow(TransferBehavior::upload, paths);
}

void AppDelegate::showChooseItemWindow(TransferBehavior behavior, const QStringList &paths)
{
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    step(behavior == TransferBehavior::download ? QStringLiteral("showChooseDownloadItemWindow")
                                                : QStringLiteral("showChooseUploadFolderWindow"));
    // One chooser serves both forms: the last route decides its form and paths.
    if (!reuseOrCreate(m_chooseItemWindowController, m_services.windows.chooseItem, false, "showChooseItemWindow"))
        return;
    ChooseItemController *controller = m_chooseItemWindowController.data();
    controller->setBehavior(behavior);
    if (behavior == TransferBehavior::upload)
        controller->setUploadPaths(paths);
    presentController(controller);
}

void AppDelegate::showDownloadListWindow()
{
    TLOG_INFO(QStringLiteral("showDownloadListWindow"));
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    step(QStringLiteral("showDownloadListWindow"));
    if (reuseOrCreate(m_downloadListWindowController, m_services.windows.downloadList, false, "showDownloadListWindow"))
        presentController(m_downloadListWindowController);
}

void AppDelegate::showUploadListWindow()
{
    TLOG_INFO(QStringLiteral("showUploadListWindow"));
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    step(QStringLiteral("showUploadListWindow"));
    NotificationCenter::defaultCenter().post(AppNotification::openUploadListWindow(), this);
}

void AppDelegate::uploadFiles(const QStringList &paths, const QString &parentID)
{
    TLOG_INFO(QStringLiteral("uploadFiles"));
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    step(QStringLiteral("uploadFiles"));
    const QStringList refused = m_services.uploads->uploadFiles(paths, parentID);
    if (!refused.isEmpty())
        presentAlert(Alert::standardAlertMessage(refused.join(QLatin1Char('\n'))));
}

void AppDelegate::showVORTASDKUpdaterWindow(const QVariant &releasePair)
{
    if (m_vortaSDKUpdaterWindowController && m_vortaSDKUpdaterWindowController->isWindowLoaded())
        return;
    step(QStringLiteral("showVORTASDKUpdaterWindow"));
    if (!m_services.windows.vortaSDKUpdater) {
        TLOG_DEBUG(QStringLiteral("showVORTASDKUpdaterWindow: no gateway update window in this build"));
        return;
    }
    WindowController *controller = m_services.windows.vortaSDKUpdater(releasePair);
    if (!controller) {
        TLOG_ERROR(QStringLiteral("vortaSDKNewRelease: invalid userInfo."));
        return;
    }
    adopt(m_vortaSDKUpdaterWindowController, controller, true);
    presentController(m_vortaSDKUpdaterWindowController);
}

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
    return const_cast<AppDelegate *>(this)->largeFileWindowField(window).data();
}

bool AppDelegate::makeLargeFileWindowController(VORTAWindow window, const VORTAWindowDependency &dependency)
{
    const auto &maker = window == VORTAWindow::upload     ? m_services.windows.vortaUpload
                        : window == VORTAWindow::download ? m_services.windows.vortaDownload
                                                          : m_services.windows.vortaChooseDestination;
    if (!maker) {
        TLOG_DEBUG(QStringLiteral("no such large-file window in this build"));
        return false;
    }
    QPointer<WindowController> &field = largeFileWindowField(window);
    // A replaced controller goes: only the store's window handling holds these.
    if (WindowController *previous = field.data())
        previous->deleteLater();
    adopt(field, maker(dependency), false);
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
    largeFileWindowField(window) = nullptr;
    if (controller) {
        controller->dismiss();
        controller->deleteLater();
    }
}

void AppDelegate::authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller)
{
    m_signInCompletion->authenticateWindowControllerDidAuthorize(controller);
}

} // namespace ferrow
