// What the menus, the tray menu and the preferences ask of the delegate beyond the window routes
// of the lists: the item-action windows (ItemActionRoutes), projects, alerts, and the
// preferences window, the update check and usage analytics (PreferencesRoutes).

#include "AppDelegate.h"

#include "application/ItemActionRoutes.h"
#include "application/PreferencesRoutes.h"
#include "project/VolumeHistory.h"

#include "core/Log.h"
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
    m_preferences->showPreferencesWindow();
}

PreferencesWindowRoute *AppDelegate::preferencesWindowRoute() const
{
    return m_preferences->preferencesWindowRoute();
}

void AppDelegate::checkForUpdates()
{
    m_preferences->checkForUpdates();
}

bool AppDelegate::isAnalyticsEnabled() const
{
    return m_preferences->isAnalyticsEnabled();
}

void AppDelegate::setAnalyticsEnabled(bool enabled)
{
    m_preferences->setAnalyticsEnabled(enabled);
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
