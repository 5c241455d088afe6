// The ways into the running program from outside its windows: links in the program's schemes,
// the file manager's commands (FinderCommands) and a start without links (the desktop's "reopen").

#include "AppDelegate.h"

#include "application/FinderCommands.h"
#include "application/URLSchemeService.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/UrlArguments.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

#include <QPointer>

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

namespace {

const QString HandleURLEvent = QStringLiteral("[AppDelegate][handleURLEvent(_:withReplyEvent:)]");
const QString LargeFileScheme = QStringLiteral("ferrow+vorta");

// The components of a link's path: the login first, then the folder inside its volumes. None
// when a component could leave the volume or is not a name at all.
std::optional<QStringList> linkComponents(const QUrl &url)
{
    const QStringList components = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    for (const QString &component : components) {
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            return std::nullopt;
        for (const QChar c : component) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return std::nullopt;
        }
    }
    return components;
}

// The link's host names the service's web host. Host names are case-insensitive (RFC 3986;
// QUrl keeps them in lower case). A web host with a port (a local service) also takes links
// without one, as web pages write them; a link that names a port must name that one.
bool isWebHost(const QUrl &url, const QString &webHost)
{
    const QUrl web(QStringLiteral("https://") + webHost);
    const QString host = web.isValid() && !web.host().isEmpty() ? web.host() : webHost;
    if (url.host().compare(host, Qt::CaseInsensitive) != 0)
        return false;
    return url.port() == -1 || url.port() == web.port(443);
}

// The signed-in user's large-file account and peer, as the contexts are made from them.
std::optional<std::pair<MCSVORTAUser, VORTAServer>> largeFileAccount(const std::optional<MCSUser> &me)
{
    if (!me || !me->vortaUser() || !me->vortaServer())
        return std::nullopt;
    return std::make_pair(*me->vortaUser(), *me->vortaServer());
}

QString bootstrapErrorText(VORTABootstrapError error, const LargeFileStore &largeFiles)
{
    switch (error) {
    case VORTABootstrapError::vortaNotRunnning:
        return largeFiles.notRunningDescription();
    case VORTABootstrapError::differentUser:
        return L10n::vortaErrorUserIsDifferent();
    case VORTABootstrapError::invalidURLFormat:
    case VORTABootstrapError::resolvePath:
        return L10n::vortaErrorArgumentMissing();
    }
    return L10n::vortaErrorArgumentMissing();
}

} // namespace

void AppDelegate::handleURLEvent(const QUrl &url)
{
    LOG_INFO(HandleURLEvent);
    if (!url.isValid() || url.host().isEmpty()) {
        LOG_WARN(HandleURLEvent + QStringLiteral(" could not create url with ") + loggableUrl(url) + QStringLiteral("."));
        step(QStringLiteral("handleURLEvent: no url"));
        return;
    }
    LOG_DEBUG(HandleURLEvent + QStringLiteral(" url.host: ") + url.host());
    LOG_INFO(HandleURLEvent + QStringLiteral(" handleURLEvent url: ") + loggableUrl(url));

    if (!URLSchemeService::canHandleURL(url, m_services.urlSchemes->bundleURLSchemes())) {
        LOG_ERROR(HandleURLEvent + QStringLiteral(" URL scheme mismatch. (") + loggableUrl(url) + QStringLiteral(")"));
        step(QStringLiteral("handleURLEvent: scheme mismatch"));
        return;
    }
    if (!m_appEnvironment) {
        LOG_WARN(HandleURLEvent + QStringLiteral(" webFQDN is nil."));
        step(QStringLiteral("handleURLEvent: no environment"));
        return;
    }
    const QString webHost = m_appEnvironment->apiSettings().hostname();
    if (!isWebHost(url, webHost)) {
        LOG_WARN(HandleURLEvent + QStringLiteral("  Web FQDN mismatch. ") + url.host() + QStringLiteral(" : ") + webHost);
        step(QStringLiteral("handleURLEvent: host mismatch"));
        return;
    }
    if (url.scheme().compare(LargeFileScheme, Qt::CaseInsensitive) == 0) {
        handleVortaURL(url, url.host());
        return;
    }

    // A link names a folder of the user's volumes: one that could point elsewhere is dropped
    // before anything is started or unmounted for it.
    const std::optional<QStringList> components = linkComponents(url);
    if (!components) {
        LOG_WARN(HandleURLEvent + QStringLiteral(" no folder of a user in ") + loggableUrl(url));
        step(QStringLiteral("handleURLEvent: rejected path"));
        return;
    }

    if (!m_services.volumes->connectedVolumePaths().isEmpty()) {
        const std::optional<UserSecretInfo> stored = UserSecretInfo::get();
        if (!stored) {
            step(QStringLiteral("handleURLEvent: no stored login"));
            return;
        }
        const QString &login = components->front();
        if (login == stored->login()) {
            step(QStringLiteral("handleURLEvent: projects"));
            showProjectsWindow();
            return;
        }
        LOG_INFO(HandleURLEvent + QStringLiteral(" username mismatch. ") + stored->login() + QStringLiteral(" : ") + login);
        step(QStringLiteral("handleURLEvent: username mismatch"));
        if (m_services.volumes->unmountVolumes() && m_appEnvironment)
            showAuthWindow(m_appEnvironment->apiSettings().host());
        return;
    }
    handleOpenFinderRequest(*components);
}

void AppDelegate::handleOpenFinderRequest(const QStringList &components)
{
    if (!m_services.relay->isRunning()) {
        LOG_INFO(QStringLiteral("[AppDelegate][handleOpenFinderRequest(with:)] stone is not running"));
        if (!m_services.relay->execute()) {
            // Nothing can be mounted for the link: the user hears why, as for a project.
            step(QStringLiteral("handleOpenFinderRequest: no relay"));
            Alert alert = Alert::standardAlertMessage(L10n::mountAlertFailureMessage(components.back()), AlertStyle::Critical);
            alert.informativeText = m_services.relay->failureDescription();
            presentAlert(alert);
            return;
        }
    }
    if (!m_services.volumes->unmountVolumes()) {
        step(QStringLiteral("handleOpenFinderRequest: busy"));
        return;
    }
    const QString login = components.front();
    // Resolved through the mount table once a volume is mounted (didMountVolume).
    setNeedsToOpenFolderPathAfterMounting(QStringLiteral("/Volumes/") + login + QLatin1Char('/') + components.mid(1).join(QLatin1Char('/')));
    step(QStringLiteral("handleOpenFinderRequest: pending ") + *needsToOpenFolderPathAfterMounting());

    const std::optional<UserSecretInfo> stored = UserSecretInfo::get();
    if (stored && stored->login() == login) {
        showProjectsWindow();
        return;
    }
    if (stored)
        LOG_ERROR(QStringLiteral("[AppDelegate[handleOpenFinderRequest(with:)] mismatch username ") + login + QStringLiteral(" != ") + stored->login());
    step(QStringLiteral("handleOpenFinderRequest: sign in"));
    gateFailure();
}

void AppDelegate::handleVortaURL(const QUrl &url, const QString &host)
{
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    const auto account = largeFileAccount(me);
    if (!account) {
        step(QStringLiteral("handleVortaURL: no account"));
        presentAlert(Alert::standardAlertMessage(L10n::errorPleaseRetryAfterLoginToFerrow(), AlertStyle::Warning));
        return;
    }
    const QString login = me->login().value_or(QString());
    QPointer<AppDelegate> self(this);
    const VORTAUser vortaUser = VORTAUser::from(account->first);
    m_services.largeFiles->canHandleURL(url, login, vortaUser, [self, account, host](const VORTABootstrap::Result &result) {
        if (!self)
            return;
        if (!result) {
            self->step(QStringLiteral("handleVortaURL: refused"));
            self->presentAlert(Alert::standardAlertMessage(bootstrapErrorText(result.error(), *self->m_services.largeFiles), AlertStyle::Warning));
            return;
        }
        const VORTAURL &link = *result;
        const auto &[user, server] = *account;
        const UserDefaults &defaults = UserDefaults::standard();
        const VORTAPreparatoryContext context = link.actionType == VORTAURL::ActionType::download
            ? VORTAPreparatoryContext(VORTADownloadPreparatoryContext::make(link.itemID, host, user, server, defaults))
            : VORTAPreparatoryContext(VORTAUploadPreparatoryContext::make(host, link.itemID, user, server, defaults));
        self->step(QStringLiteral("handleVortaURL: window"));
        self->m_services.largeFiles->showVORTAWindow(context);
    });
}

void AppDelegate::showVORTAChooseDestinationWindow(const QStringList &paths)
{
    if (!m_appEnvironment) {
        TLOG_ERROR(QStringLiteral("showVORTAChooseDestinationWindow(withPaths:) | appEnvironment?.apiSettings.host is nil."));
        return;
    }
    const QString host = m_appEnvironment->apiSettings().host();
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    const auto account = largeFileAccount(me);
    if (!account) {
        step(QStringLiteral("showVORTAChooseDestinationWindow: no account"));
        presentAlert(Alert::standardAlertMessage(L10n::errorPleaseRetryAfterLoginToFerrow(), AlertStyle::Warning));
        return;
    }
    const bool hasMyFolder = me->hasMyFolder();
    QPointer<AppDelegate> self(this);
    m_services.largeFiles->ping([self, paths, host, account, hasMyFolder](bool running) {
        if (!self)
            return;
        if (!running) {
            self->step(QStringLiteral("showVORTAChooseDestinationWindow: not running"));
            self->presentAlert(Alert::standardAlertMessage(self->m_services.largeFiles->notRunningDescription(), AlertStyle::Warning));
            return;
        }
        QList<QUrl> fileURLs;
        for (const QString &path : paths)
            fileURLs.append(QUrl::fromLocalFile(path));
        // No destination yet: the chooser fills it in.
        const VORTAPreparatoryContext context =
            VORTAUploadPreparatoryContext::make(host, QString(), account->first, account->second, UserDefaults::standard());
        self->step(QStringLiteral("showVORTAChooseDestinationWindow"));
        self->m_services.largeFiles->showVORTAChooseDestinationWindow(context, fileURLs, hasMyFolder);
    });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    Q_UNUSED(hasVisibleWindows)
    // A new start brings the program forward, as activating it brings its menu bar to the
    // front: its menus (sign-out, preferences, the account) come in their small window, tray
    // or not. A tray's menu is there only for whoever finds the icon.
    const auto showMenuWindow = [this](std::function<void()> onTop) {
        step(QStringLiteral("reopen: menu window"));
        m_services.menus->showMenuWindow(std::move(onTop));
    };
    // What comes above the menu window waits until it shows: a window manager activates a
    // window it maps, after this.
    QPointer<AppDelegate> self(this);
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (!enterprise || enterprise->storageType().isEmpty()) {
        LOG_ERROR(QStringLiteral("AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) Could not get enterprise"));
        // A new start is how a closed sign-in window comes back on this desktop.
        showMenuWindow([self] {
            if (self && !self->isSignedIn(false)) {
                self->step(QStringLiteral("reopen: sign in"));
                self->gateFailure();
            }
        });
        return false;
    }
    LOG_INFO(QStringLiteral("AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) storageType: ") + enterprise->storageType());
    step(QStringLiteral("reopen: ") + enterprise->storageType());
    // A block-storage user gets the projects window on top of it.
    if (enterprise->storageType() == MCSStorageTypeBlock) {
        showMenuWindow([self] {
            if (self)
                self->showProjectsWindow();
        });
    } else {
        showMenuWindow({});
    }
    return false;
}

void AppDelegate::finderSyncService(quint64 command, const QStringList &paths)
{
    m_finderCommands->finderSyncService(command, paths);
}

void AppDelegate::dispatchFinderCommand(quint64 command, const QStringList &paths)
{
    m_finderCommands->dispatchFinderCommand(command, paths);
}

} // namespace ferrow
