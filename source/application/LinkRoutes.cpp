// Links in the program's schemes that another start of the program handed over.

#include "LinkRoutes.h"

#include "application/URLSchemeService.h"
#include "support/AppRoutes.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/UrlArguments.h"
#include "ui/Alert.h"

// The routes log as part of the application delegate.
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

} // namespace

LinkRoutes::LinkRoutes(const AppServices &services, AppRoutes &routes, Hooks hooks)
    : m_services(services)
    , m_routes(routes)
    , m_hooks(std::move(hooks))
{
}

void LinkRoutes::handleURLEvent(const QUrl &url)
{
    LOG_INFO(HandleURLEvent);
    if (!url.isValid() || url.host().isEmpty()) {
        LOG_WARN(HandleURLEvent + QStringLiteral(" could not create url with ") + loggableUrl(url) + QStringLiteral("."));
        m_hooks.step(QStringLiteral("handleURLEvent: no url"));
        return;
    }
    LOG_DEBUG(HandleURLEvent + QStringLiteral(" url.host: ") + url.host());
    LOG_INFO(HandleURLEvent + QStringLiteral(" handleURLEvent url: ") + loggableUrl(url));

    if (!URLSchemeService::canHandleURL(url, m_services.urlSchemes->bundleURLSchemes())) {
        LOG_ERROR(HandleURLEvent + QStringLiteral(" URL scheme mismatch. (") + loggableUrl(url) + QStringLiteral(")"));
        m_hooks.step(QStringLiteral("handleURLEvent: scheme mismatch"));
        return;
    }
    const std::optional<AppEnvironment> environment = m_hooks.appEnvironment();
    if (!environment) {
        LOG_WARN(HandleURLEvent + QStringLiteral(" webFQDN is nil."));
        m_hooks.step(QStringLiteral("handleURLEvent: no environment"));
        return;
    }
    const QString webHost = environment->apiSettings().hostname();
    if (!isWebHost(url, webHost)) {
        LOG_WARN(HandleURLEvent + QStringLiteral("  Web FQDN mismatch. ") + url.host() + QStringLiteral(" : ") + webHost);
        m_hooks.step(QStringLiteral("handleURLEvent: host mismatch"));
        return;
    }
    if (url.scheme().compare(LargeFileScheme, Qt::CaseInsensitive) == 0) {
        m_hooks.handleVortaURL(url, url.host());
        return;
    }

    // A link names a folder of the user's volumes: one that could point elsewhere is dropped
    // before anything is started or unmounted for it.
    const std::optional<QStringList> components = linkComponents(url);
    if (!components) {
        LOG_WARN(HandleURLEvent + QStringLiteral(" no folder of a user in ") + loggableUrl(url));
        m_hooks.step(QStringLiteral("handleURLEvent: rejected path"));
        return;
    }

    if (!m_services.volumes->connectedVolumePaths().isEmpty()) {
        const std::optional<UserSecretInfo> stored = UserSecretInfo::get();
        if (!stored) {
            m_hooks.step(QStringLiteral("handleURLEvent: no stored login"));
            return;
        }
        const QString &login = components->front();
        if (login == stored->login()) {
            m_hooks.step(QStringLiteral("handleURLEvent: projects"));
            m_routes.showProjectsWindow();
            return;
        }
        LOG_INFO(HandleURLEvent + QStringLiteral(" username mismatch. ") + stored->login() + QStringLiteral(" : ") + login);
        m_hooks.step(QStringLiteral("handleURLEvent: username mismatch"));
        if (m_services.volumes->unmountVolumes()) {
            if (const std::optional<AppEnvironment> now = m_hooks.appEnvironment())
                m_routes.showAuthWindow(now->apiSettings().host());
        }
        return;
    }
    handleOpenFinderRequest(*components);
}

void LinkRoutes::handleOpenFinderRequest(const QStringList &components)
{
    if (!m_services.relay->isRunning()) {
        LOG_INFO(QStringLiteral("[AppDelegate][handleOpenFinderRequest(with:)] stone is not running"));
        if (!m_services.relay->execute()) {
            // Nothing can be mounted for the link: the user hears why, as for a project.
            m_hooks.step(QStringLiteral("handleOpenFinderRequest: no relay"));
            Alert alert = Alert::standardAlertMessage(L10n::mountAlertFailureMessage(components.back()), AlertStyle::Critical);
            alert.informativeText = m_services.relay->failureDescription();
            m_routes.presentAlert(alert);
            return;
        }
    }
    if (!m_services.volumes->unmountVolumes()) {
        m_hooks.step(QStringLiteral("handleOpenFinderRequest: busy"));
        return;
    }
    const QString login = components.front();
    // Resolved through the mount table once a volume is mounted (didMountVolume).
    const QString pending = QStringLiteral("/Volumes/") + login + QLatin1Char('/') + components.mid(1).join(QLatin1Char('/'));
    m_hooks.setNeedsToOpenFolderPathAfterMounting(pending);
    m_hooks.step(QStringLiteral("handleOpenFinderRequest: pending ") + pending);

    const std::optional<UserSecretInfo> stored = UserSecretInfo::get();
    if (stored && stored->login() == login) {
        m_routes.showProjectsWindow();
        return;
    }
    if (stored)
        LOG_ERROR(QStringLiteral("[AppDelegate[handleOpenFinderRequest(with:)] mismatch username ") + login + QStringLiteral(" != ") + stored->login());
    m_hooks.step(QStringLiteral("handleOpenFinderRequest: sign in"));
    m_hooks.gateFailure();
}

} // namespace ferrow
