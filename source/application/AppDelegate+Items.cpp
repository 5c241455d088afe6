// What the menus, the tray menu and the preferences ask of the delegate beyond the window routes
// of the lists: the item-action windows (ItemActionRoutes), projects, the preferences window,
// alerts, the update check and usage analytics.

#include "AppDelegate.h"

#include "application/ItemActionRoutes.h"
#include "preferences/PreferencesWindowRoute.h"
#include "project/VolumeHistory.h"

#include "core/Log.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

std::optional<QString> AppDelegate::environmentHostname() const
{
    if (!m_appEnvironment)
        return std::nullopt;
    return m_appEnvironment->apiSettings().host();
}

void AppDelegate::openProject(const MCSVolume &volume)
{
    TLOG_INFO(QStringLiteral("openProject"));
    // Without an environment there is no relay port to mount through; a project chosen in a
    // window that outlived its environment is dropped, not a reason to stop the program.
    if (!m_appEnvironment) {
        TLOG_ERROR(QStringLiteral("openProject: securePort is nil"));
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
    request.informational = alert.alertStyle == AlertStyle::Informational;
    request.buttonTitles = alert.buttonTitles;
    m_services.alerts->runModal(request, std::move(handler));
}

void AppDelegate::showPreferencesWindow()
{
    if (!m_preferencesWindowRoute) {
        // The preferences show the updater's last check: there is none before launching ends.
        std::shared_ptr<UpdateController> updater = m_updaterController ? m_updaterController->updateController() : nullptr;
        if (!updater) {
            TLOG_INFO(QStringLiteral("showPreferencesWindow: no software updater yet"));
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
        TLOG_INFO(QStringLiteral("checkForUpdates: no software updater"));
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

void AppDelegate::openOnWeb(const QString &path)
{
    m_itemActions->openOnWeb(path);
}

void AppDelegate::openOnWebForFolder(const QString &folderIdentifier)
{
    m_itemActions->openOnWebForFolder(folderIdentifier);
}

void AppDelegate::showItemMailWindow(const QStringList &paths)
{
    m_itemActions->showItemMailWindow(paths);
}

void AppDelegate::showItemMailWindowForTargets(const ItemTargets &targets)
{
    m_itemActions->showItemMailWindowForTargets(targets);
}

void AppDelegate::showDirectItemMailWindow(const QStringList &paths)
{
    m_itemActions->showDirectItemMailWindow(paths);
}

void AppDelegate::showShareLinkWindow(const QStringList &paths)
{
    m_itemActions->showShareLinkWindow(paths);
}

void AppDelegate::showShareLinkWindowForTargets(const ItemTargets &targets)
{
    m_itemActions->showShareLinkWindowForTargets(targets);
}

void AppDelegate::showCommentWindow(const QString &path)
{
    m_itemActions->showCommentWindow(path);
}

void AppDelegate::showCommentWindowForTarget(const ItemTarget &target)
{
    m_itemActions->showCommentWindowForTarget(target);
}

void AppDelegate::showMetadataWindow(const QString &path)
{
    m_itemActions->showMetadataWindow(path);
}

void AppDelegate::showMetadataWindowForTarget(const ItemTarget &target)
{
    m_itemActions->showMetadataWindowForTarget(target);
}

void AppDelegate::showVideoStreamingWindow(const MCSItem &item)
{
    m_itemActions->showVideoStreamingWindow(item);
}

ItemMailController *AppDelegate::itemMailWindowController() const
{
    return m_itemActions->itemMailWindowController();
}

QList<QPointer<ItemActionController>> AppDelegate::commentWindowControllers() const
{
    return m_itemActions->commentWindowControllers();
}

ItemActionController *AppDelegate::metadataWindowController() const
{
    return m_itemActions->metadataWindowController();
}

ItemActionController *AppDelegate::tagWindowController() const
{
    return m_itemActions->tagWindowController();
}

ItemActionController *AppDelegate::directItemMailWindowController() const
{
    return m_itemActions->directItemMailWindowController();
}

ItemActionController *AppDelegate::shareLinkWindowController() const
{
    return m_itemActions->shareLinkWindowController();
}

ItemActionController *AppDelegate::videoStreamingWindowController() const
{
    return m_itemActions->videoStreamingWindowController();
}

} // namespace ferrow
