// Events that do not come from the user's clicks: the service's 401 and 403 answers, loss of
// the host's reachability and changes of the signed-in user.

#include "ServiceEvents.h"

#include "application/SendAppInfoService.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "support/AppNotification.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Log.h"

#include <QPointer>
#include <QUrl>

// The handlers log as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

ServiceEvents::ServiceEvents(const AppServices &services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
}

ServiceEvents::~ServiceEvents() = default;

void ServiceEvents::removeNotificationObservers()
{
    for (const ObserverToken token : m_notificationObservers)
        NotificationCenter::defaultCenter().removeObserver(token);
    m_notificationObservers.clear();
}

void ServiceEvents::registerNotificationObservers()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto observe = [&](const QString &name, NotificationCenter::Handler handler) {
        // Delivered on the main thread whoever posts: every handler touches windows.
        m_notificationObservers.push_back(
            center.addObserver(name, this, std::move(handler), NotificationCenter::Delivery::ContextThread));
    };
    observe(kvt::KVTSDKReceivedForbiddenErrorNotification, [this](const Notification &n) { receivedForbiddenError(n); });
    observe(kvt::KVTSDKReceivedUnauthorizedErrorNotification, [this](const Notification &n) { receivedUnauthorizedError(n); });
    observe(AppNotification::reachabilityChangedUnreachable(), [this](const Notification &n) { reachabilityChangedUnreachable(n); });
    observe(AppNotification::vortaSdkNewRelease(), [this](const Notification &n) { m_hooks.gatewayNewRelease(n); });
    m_hooks.step(QStringLiteral("registerNotificationObservers"));
}

void ServiceEvents::observeUsersManager(bool observe)
{
    for (const auto &connection : std::as_const(m_usersManagerConnections))
        disconnect(connection);
    m_usersManagerConnections.clear();
    if (!observe)
        return;
    MCSUsersManager *manager = MCSUsersManager::sharedManager();
    m_usersManagerConnections.append(
        connect(manager, &MCSUsersManager::meChanged, this, [this] { usersManagerDidChange(); }));
    m_usersManagerConnections.append(
        connect(manager, &MCSUsersManager::currentEnterpriseChanged, this, [this] { usersManagerDidChange(); }));
    m_hooks.step(QStringLiteral("observeUsersManager"));
}

void ServiceEvents::receivedForbiddenError(const Notification &)
{
    TLOG_INFO(QStringLiteral("receivedForbiddenErrorNotification"));
    // A burst of refused requests says the same thing once: one alert at a time.
    if (m_forbiddenAlertOpen) {
        m_hooks.step(QStringLiteral("receivedForbiddenError: alert already open"));
        return;
    }
    m_forbiddenAlertOpen = true;
    m_hooks.step(QStringLiteral("receivedForbiddenError: alert"));
    QPointer<ServiceEvents> self(this);
    AlertPresenter::Request request;
    request.messageText = L10n::errorDoNotHavePermissionsToConnectToFerrow();
    request.critical = true;
    m_services.alerts->runModal(request, [self](int, bool) {
        if (self)
            self->m_forbiddenAlertOpen = false;
    });
}

void ServiceEvents::receivedUnauthorizedError(const Notification &notification)
{
    TLOG_INFO(QStringLiteral("receivedUnauthorizedErrorNotification"));
    SendAppInfoService::shared().stop();

    const QVariant code = notification.userInfo.value(QStringLiteral("error_code"));
    if (code.typeId() != QMetaType::QString) {
        LOG_ERROR(QString());
        m_hooks.step(QStringLiteral("receivedUnauthorizedError: no code"));
        return;
    }
    const QString errorCode = code.toString();
    LOG_ERROR(QStringLiteral("errorCode: ") + errorCode);
    const DeviceAuthorizationError error(errorCode);
    m_hooks.setDeviceAuthorizationError(error);
    if (error == DeviceAuthorizationError::unknown) {
        LOG_INFO(QStringLiteral("deviceAuthorizationError is unknown."));
        m_hooks.step(QStringLiteral("receivedUnauthorizedError: unknown"));
        return;
    }
    LOG_ERROR(localizedMessage(error));
    // Several requests refused at once arrive as several notices: the first one brings up the
    // sign-in window, the others find it on screen.
    if (m_hooks.isAuthWindowVisible()) {
        m_hooks.step(QStringLiteral("receivedUnauthorizedError: sign-in window already shown"));
        return;
    }
    m_services.volumes->unmountVolumes();
    m_hooks.step(QStringLiteral("receivedUnauthorizedError: unmountVolumes"));
    m_hooks.dismissAllWindows();
    if (const std::optional<AppEnvironment> environment = m_hooks.appEnvironment()) {
        const QString host = environment->apiSettings().host();
        // A session resumed at launch has no sign-in of this run to check the device with, and
        // the window would open at a filled-in login form that says nothing of the refusal.
        // Its stored sign-in serves instead: the window opens at the device check, which shows
        // the refusal and leads on to the registration or to the approval wait.
        if (!m_hooks.authenticateContext()) {
            const std::optional<UserSecretInfo> stored = UserSecretInfo::get();
            const std::optional<kvt::KVTOAuthCredential> credential = kvt::KVTRestClient::sharedClient().credential();
            if (stored && credential) {
                m_hooks.step(QStringLiteral("receivedUnauthorizedError: device check of the stored sign-in"));
                m_hooks.setAuthenticateContext(
                    AuthenticateContext(host, kvt::KVTAuthParameter(stored->login(), stored->password()), *credential));
            }
        }
        m_hooks.showAuthWindow(host);
    }
    m_hooks.step(QStringLiteral("receivedUnauthorizedError: sign in"));
}

void ServiceEvents::reachabilityChangedUnreachable(const Notification &)
{
    TLOG_INFO(QStringLiteral("reachabilityChangedUnreachable"));
    m_services.relay->terminate();
    m_hooks.step(QStringLiteral("reachabilityChangedUnreachable"));
}

void ServiceEvents::usersManagerDidChange()
{
    const MCSUsersManager::Snapshot snapshot = MCSUsersManager::sharedManager()->snapshot();
    if (!snapshot.me || !snapshot.currentEnterprise || !snapshot.currentEnterprise->settings())
        return;
    const MCSUser &me = *snapshot.me;
    m_services.finder->passSettings(*snapshot.currentEnterprise->settings(), me);
    m_services.push->setUp(me);
    m_hooks.step(QStringLiteral("usersManagerDidChange"));

    const std::optional<AppEnvironment> environment = m_hooks.appEnvironment();
    if (m_vortaSDKUpdater || !me.vortaUser() || !environment)
        return;
    const APIClientSettings &api = environment->apiSettings();
    const QUrl host(api.scheme() + QStringLiteral("://") + api.host(), QUrl::StrictMode);
    if (!host.isValid() || host.host().isEmpty())
        return;
    m_vortaSDKUpdater = m_services.makeGatewayUpdateChecker();
    m_vortaSDKUpdater->checkForUpdate(host);
    m_hooks.step(QStringLiteral("usersManagerDidChange: gateway check"));
}

} // namespace ferrow
