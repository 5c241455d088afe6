// What the menus, the tray menu and the preferences ask of the delegate beyond the window routes
// of the lists: the item-action windows, projects, the preferences window, alerts, the update
// check and usage analytics.

#include "AppDelegate.h"

#include "application/UserNotificationSender.h"
#include "localization/L10n.h"
#include "preferences/PreferencesWindowRoute.h"
#include "project/VolumeHistory.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

namespace ferrow {

std::optional<QString> AppDelegate::environmentHostname() const
{
    if (!m_appEnvironment)
        return std::nullopt;
    return m_appEnvironment->apiSettings().host();
}

bool AppDelegate::passesSignedInUserGate(const char *route)
{
    if (MCSUsersManager::sharedManager()->me())
        return true;
    // A file-manager menu left over from a signed-out session, or a command before the user's
    // record has come: the way forward is signing in, not a stop.
    LOG_INFO(QStringLiteral("[AppDelegate] %1: no signed-in user").arg(QLatin1String(route)));
    gateFailure();
    return false;
}

void AppDelegate::itemWindowNotBuilt(const QString &route)
{
    step(route);
    LOG_DEBUG(QStringLiteral("[AppDelegate] %1: the window is not built yet").arg(route));
}

void AppDelegate::showItemMailWindow(const QStringList &paths)
{
    LOG_INFO(QStringLiteral("[AppDelegate] showItemMailWindow"));
    if (bringItemMailWindowToFront())
        return;
    if (!passesSignedInUserGate("showItemMailWindow"))
        return;
    const MCSUser me = *MCSUsersManager::sharedManager()->me();
    ItemTargets targets;
    for (const QString &path : paths) {
        const std::optional<ItemTarget> target = m_services.itemPaths ? m_services.itemPaths->target(path, me) : std::nullopt;
        if (!target) {
            // Sending the other items alone would send something else than the user chose.
            LOG_ERROR(QStringLiteral("[AppDelegate] showItemMailWindow: no item of the service at ") + path);
            presentAlert(Alert::standardAlertMessage(L10n::itemMailAlertNotOnService(path), AlertStyle::Informational));
            step(QStringLiteral("showItemMailWindow: not on the service"));
            return;
        }
        targets.append(*target);
    }
    openItemMailWindow(targets);
}

void AppDelegate::showItemMailWindowForTargets(const ItemTargets &targets)
{
    LOG_INFO(QStringLiteral("[AppDelegate] showItemMailWindowForTargets"));
    if (bringItemMailWindowToFront())
        return;
    if (passesSignedInUserGate("showItemMailWindow"))
        openItemMailWindow(targets);
}

bool AppDelegate::bringItemMailWindowToFront()
{
    if (!m_itemMailWindowController || !m_itemMailWindowController->isWindowLoaded())
        return false;
    step(QStringLiteral("showItemMailWindow: to the front"));
    presentController(m_itemMailWindowController);
    return true;
}

void AppDelegate::openItemMailWindow(const ItemTargets &targets)
{
    if (targets.isEmpty()) {
        LOG_INFO(QStringLiteral("[AppDelegate] showItemMailWindow: no items"));
        return;
    }
    if (!m_services.windows.itemMail) {
        itemWindowNotBuilt(QStringLiteral("showItemMailWindow"));
        return;
    }
    ItemMailController *controller = m_services.windows.itemMail(targets);
    if (!controller || !controller->window()) {
        LOG_ERROR(QStringLiteral("[AppDelegate] itemMailWindowController.window is nil."));
        delete controller;
        return;
    }
    controller->setParent(this);
    m_itemMailWindowController = controller;
    // The slot empties when the window closes, so the next route opens a new window; the
    // controller itself stays until a post on its way has been answered.
    connect(controller, &WindowController::windowWillClose, this, [this](WindowController *closing) {
        if (m_itemMailWindowController == closing) {
            m_itemMailWindowController = nullptr;
            step(QStringLiteral("itemMailWindowControllerWillClose"));
        }
    });
    connect(controller, &ItemMailController::finished, controller, &QObject::deleteLater);
    connect(controller, &ItemMailController::didSendItemMail, this, [this] {
        step(QStringLiteral("itemMailWindowControllerDidSuccessItemMail"));
        UserNotificationSender::shared().post(L10n::itemMailNotifStartSending(), L10n::itemMailNotifNotifyAfterSending());
    });
    connect(controller, &ItemMailController::didFailToSendItemMail, this, [this](const QString &message) {
        step(QStringLiteral("itemMailWindowControllerDidFailAfterClosing"));
        UserNotificationSender::shared().post(L10n::itemMailNotifSendFailed(), message);
    });
    step(QStringLiteral("showItemMailWindow"));
    presentController(controller);
}

void AppDelegate::showShareLinkWindow(const QStringList &paths)
{
    Q_UNUSED(paths)
    LOG_INFO(QStringLiteral("[AppDelegate] showShareLinkWindow"));
    if (passesSignedInUserGate("showShareLinkWindow"))
        itemWindowNotBuilt(QStringLiteral("showShareLinkWindow"));
}

void AppDelegate::showCommentWindow(const QString &path)
{
    LOG_INFO(QStringLiteral("path: ") + path);
    if (passesSignedInUserGate("showCommentWindow"))
        itemWindowNotBuilt(QStringLiteral("showCommentWindow"));
}

void AppDelegate::showMetadataWindow(const QString &path)
{
    Q_UNUSED(path)
    LOG_INFO(QStringLiteral("[AppDelegate] showMetadataWindow"));
    if (!passesSignedInUserGate("showMetadataWindow"))
        return;
    // The personal folder's items get the tag window, the others the metadata window: both
    // need to know where the personal folder is.
    if (!MCSUsersManager::sharedManager()->me()->cloudHome()) {
        LOG_INFO(QStringLiteral("[AppDelegate] showMetadataWindow: the user has no personal folder"));
        return;
    }
    itemWindowNotBuilt(QStringLiteral("showMetadataWindow"));
}

void AppDelegate::showDirectItemMailWindow(const QStringList &paths)
{
    Q_UNUSED(paths)
    LOG_INFO(QStringLiteral("[AppDelegate] showDirectItemMailWindow"));
    if (!isSignedIn(false)) {
        Alert alert = Alert::standardAlertMessage(L10n::errorPleaseRetryAfterLoginToFerrow(), AlertStyle::Warning);
        alert.buttonTitles.append(L10n::loginButtonAuthenticate());
        runAlert(alert, [this](int response, bool) {
            if (response == AlertSecondButtonReturn && m_appEnvironment)
                showAuthWindow(m_appEnvironment->apiSettings().host());
        });
        step(QStringLiteral("showDirectItemMailWindow: signed out"));
        return;
    }
    itemWindowNotBuilt(QStringLiteral("showDirectItemMailWindow"));
}

void AppDelegate::openProject(const MCSVolume &volume)
{
    LOG_INFO(QStringLiteral("[AppDelegate] openProject"));
    // Without an environment there is no relay port to mount through; a project chosen in a
    // window that outlived its environment is dropped, not a reason to stop the program.
    if (!m_appEnvironment) {
        LOG_ERROR(QStringLiteral("[AppDelegate] openProject: securePort is nil"));
        return;
    }
    if (!m_services.volumes->mount(volume, m_appEnvironment->afpSettings().stoneSPort())) {
        step(QStringLiteral("openProject: not mounted"));
        return;
    }
    volumeHistory().add(volume);
    step(QStringLiteral("openProject: ") + volume.name().value_or(QString()));
}

VolumeHistory &AppDelegate::volumeHistory()
{
    return m_services.volumeHistory->history();
}

void AppDelegate::presentAlert(const Alert &alert)
{
    runAlert(alert, {});
}

void AppDelegate::runAlert(const Alert &alert, AlertPresenter::Handler handler)
{
    AlertPresenter::Request request;
    request.messageText = alert.messageText;
    request.informativeText = alert.informativeText;
    request.critical = alert.alertStyle == AlertStyle::Critical;
    request.buttonTitles = alert.buttonTitles;
    m_services.alerts->runModal(request, std::move(handler));
}

void AppDelegate::showPreferencesWindow()
{
    if (!m_preferencesWindowRoute) {
        // The preferences show the updater's last check: there is none before launching ends.
        std::shared_ptr<UpdateController> updater = m_updaterController ? m_updaterController->updateController() : nullptr;
        if (!updater) {
            LOG_INFO(QStringLiteral("[AppDelegate] showPreferencesWindow: no software updater yet"));
            return;
        }
        m_preferencesWindowRoute = std::make_unique<PreferencesWindowRoute>(this, std::move(updater), UserDefaults::standard());
    }
    step(QStringLiteral("showPreferencesWindow"));
    m_preferencesWindowRoute->showPreferencesWindow();
}

void AppDelegate::checkForUpdates()
{
    if (!m_updaterController) {
        LOG_INFO(QStringLiteral("[AppDelegate] checkForUpdates: no software updater"));
        return;
    }
    step(QStringLiteral("checkForUpdates"));
    m_updaterController->checkForUpdates();
}

bool AppDelegate::isAnalyticsEnabled() const
{
    return m_services.analytics->isEnabled();
}

void AppDelegate::setAnalyticsEnabled(bool enabled)
{
    m_services.analytics->setEnabled(enabled);
}

} // namespace ferrow
