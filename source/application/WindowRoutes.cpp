// Window routing of the main windows: projects, search, delivery progress, chooser and the
// transfer lists, each behind its gates.

#include "WindowRoutes.h"

#include "application/WindowSlot.h"
#include "support/AppNotification.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

// The routes log as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

WindowRoutes::WindowRoutes(const AppServices &services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
}

WindowRoutes::~WindowRoutes() = default;

void WindowRoutes::deleteWindows()
{
    for (auto *controller : {m_projectWindowController.data(),
                             m_searchWindowController.data(),
                             static_cast<WindowController *>(m_directItemMailProgressWindowController.data()),
                             static_cast<WindowController *>(m_chooseItemWindowController.data()),
                             m_downloadListWindowController.data()}) {
        delete controller;
    }
}

void WindowRoutes::saveWindowFrames()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *controller = qobject_cast<WindowController *>(WindowController::controllerOf(window)))
            controller->saveFrame();
    }
}

void WindowRoutes::keepAWindowAfterClosing(WindowController *controller, const QString &name)
{
    connect(controller, &WindowController::windowWillClose, this, [this, name] {
        // Once the close is done, and whatever replaces the window (the sign-in window of a
        // sign-out) is up.
        QTimer::singleShot(0, this, [this, name] {
            if (!programShowsAWindow() && m_services.menus->showMenuWindowWithoutTray())
                m_hooks.step(name + QStringLiteral(" closed: menu window"));
        });
    });
}

bool WindowRoutes::passesSignInGate(bool strict)
{
    return m_hooks.passesSignInGate(strict);
}

void WindowRoutes::presentAlert(const Alert &alert)
{
    m_hooks.presentAlert(alert);
}

template<typename T>
bool WindowRoutes::reuseOrCreate(QPointer<T> &field, const std::function<T *()> &maker, bool clearOnClose,
                                const char *route)
{
    if (field && field->isWindowLoaded())
        return true;
    if (!maker) {
        TLOG_DEBUG(QStringLiteral("%1: the window is not part of this build").arg(QLatin1String(route)));
        return false;
    }
    adoptWindowController(*this, field, maker(), clearOnClose);
    return field != nullptr;
}

bool WindowRoutes::passesStorageTypeGate()
{
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (enterprise && enterprise->storageType() == MCSStorageTypeObject)
        return true;
    AlertPresenter::Request request;
    request.messageText = L10n::downloadNotSupportedMessageText();
    request.informativeText = L10n::downloadNotSupportedInformativeText();
    request.critical = true;
    m_services.alerts->runModal(request, {});
    m_hooks.step(QStringLiteral("storageTypeRefusal"));
    return false;
}

void WindowRoutes::showProjectsWindow()
{
    TLOG_INFO(QStringLiteral("showProjectsWindow"));
    if (!passesSignInGate(true))
        return;
    m_services.menus->setProjectMenuVisible(true);
    m_hooks.step(QStringLiteral("showProjectsWindow"));
    const bool made = !m_projectWindowController;
    if (reuseOrCreate(m_projectWindowController, m_services.windows.projects, true, "showProjectsWindow")) {
        if (made)
            keepAWindowAfterClosing(m_projectWindowController, QStringLiteral("projects"));
        m_services.menus->installMenuBar(m_projectWindowController->window());
        m_projectWindowController->showWindow();
    }
}

void WindowRoutes::showSearchWindow()
{
    TLOG_INFO(QStringLiteral("showSearchWindow"));
    if (!passesSignInGate(false))
        return;
    m_hooks.step(QStringLiteral("showSearchWindow"));
    const bool made = !m_searchWindowController;
    if (reuseOrCreate(m_searchWindowController, m_services.windows.search, true, "showSearchWindow")) {
        if (made)
            keepAWindowAfterClosing(m_searchWindowController, QStringLiteral("search"));
        m_services.menus->installMenuBar(m_searchWindowController->window());
        m_searchWindowController->showWindow();
    }
}

void WindowRoutes::showDeliveringDirectFileWindow()
{
    TLOG_INFO(QStringLiteral("showDeliveringDirectFileWindow"));
    if (!passesSignInGate(true))
        return;
    m_hooks.step(QStringLiteral("showDeliveringDirectFileWindow"));
    if (m_directItemMailProgressWindowController && m_directItemMailProgressWindowController->isWindowLoaded()) {
        auto *controller = m_directItemMailProgressWindowController.data();
        controller->updateEmptyView(controller->operationCount() == 0);
        controller->reloadData();
        controller->showWindow();
        return;
    }
    if (!m_services.windows.deliveringDirectFile) {
        TLOG_DEBUG(QStringLiteral("showDeliveringDirectFileWindow: no delivery window in this build"));
        return;
    }
    adoptWindowController(*this, m_directItemMailProgressWindowController, m_services.windows.deliveringDirectFile(), false);
    if (auto *controller = m_directItemMailProgressWindowController.data()) {
        controller->showWindow();
        controller->updateEmptyView(controller->operationCount() == 0);
    }
}

void WindowRoutes::showChooseDownloadItemWindow()
{
    TLOG_INFO(QStringLiteral("showChooseDownloadItemWindow"));
    showChooseItemWindow(TransferBehavior::download, {});
}

void WindowRoutes::showChooseUploadFolderWindow(const QStringList &paths)
{
    TLOG_INFO(QStringLiteral("showChooseUploadFolderWindow"));
    showChooseItemWindow(TransferBehavior::upload, paths);
}

void WindowRoutes::showChooseItemWindow(TransferBehavior behavior, const QStringList &paths)
{
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    m_hooks.step(behavior == TransferBehavior::download ? QStringLiteral("showChooseDownloadItemWindow")
                                                : QStringLiteral("showChooseUploadFolderWindow"));
    // One chooser serves both forms: the last route decides its form and paths.
    if (!reuseOrCreate(m_chooseItemWindowController, m_services.windows.chooseItem, false, "showChooseItemWindow"))
        return;
    ChooseItemController *controller = m_chooseItemWindowController.data();
    controller->setBehavior(behavior);
    if (behavior == TransferBehavior::upload)
        controller->setUploadPaths(paths);
    controller->showWindow();
}

void WindowRoutes::showDownloadListWindow()
{
    TLOG_INFO(QStringLiteral("showDownloadListWindow"));
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    m_hooks.step(QStringLiteral("showDownloadListWindow"));
    if (reuseOrCreate(m_downloadListWindowController, m_services.windows.downloadList, false, "showDownloadListWindow"))
        m_downloadListWindowController->showWindow();
}

void WindowRoutes::showUploadListWindow()
{
    TLOG_INFO(QStringLiteral("showUploadListWindow"));
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    m_hooks.step(QStringLiteral("showUploadListWindow"));
    // The notice comes from the application delegate.
    NotificationCenter::defaultCenter().post(AppNotification::openUploadListWindow(), parent());
}

void WindowRoutes::uploadFiles(const QStringList &paths, const QString &parentID)
{
    TLOG_INFO(QStringLiteral("uploadFiles"));
    if (!passesSignInGate(false))
        return;
    if (!passesStorageTypeGate())
        return;
    m_hooks.step(QStringLiteral("uploadFiles"));
    const QStringList refused = m_services.uploads->uploadFiles(paths, parentID);
    if (!refused.isEmpty())
        presentAlert(Alert::standardAlertMessage(refused.join(QLatin1Char('\n'))));
}

} // namespace ferrow
