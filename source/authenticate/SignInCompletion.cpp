#include "SignInCompletion.h"

#include "authenticate/AuthenticateWindowController.h"
#include "support/authenticate/UserSecretInfo.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow {

namespace {

void call(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

// The enterprise of the service's answer, when it is one and names its storage type. A missing
// "storage_type" reads as "BLOCK STORAGE"; an empty one names none.
std::optional<MCSEnterprise> enterpriseWithStorageType(const QJsonValue &response)
{
    if (!response.isObject())
        return std::nullopt;
    MCSEnterprise enterprise(response);
    if (enterprise.storageType().isEmpty())
        return std::nullopt;
    return enterprise;
}

} // namespace

SignInCompletion::SignInCompletion(ProjectsWindowPresenter &projects, SyncApplicationLauncher &syncApp, Hooks hooks,
                                   std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_projects(projects)
    , m_syncApp(syncApp)
    , m_hooks(std::move(hooks))
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

SignInCompletion::~SignInCompletion() = default;

void SignInCompletion::authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller)
{
    if (controller)
        controller->dismiss();
    call(m_hooks.clearAuthorizationState);

    QPointer<SignInCompletion> self(this);
    kvt::KVTRestClient::sharedClient().currentUserWithSuccess(
        [self](const QJsonValue &user) {
            if (!self)
                return;
            MCSUsersManager::sharedManager()->setMe(user.isObject() ? std::optional<MCSUser>(MCSUser(user))
                                                                    : std::nullopt);
            self->fetchEnterpriseAfterSignIn();
        },
        [self](const Error &error) {
            if (!self)
                return;
            LOG_ERROR(QStringLiteral("authenticateWindowControllerDidAuthorize(_:) ") + error.debugDescription());
            call(self->m_hooks.logout);
        });
}

void SignInCompletion::fetchEnterpriseAfterSignIn()
{
    QPointer<SignInCompletion> self(this);
    kvt::KVTRestClient::sharedClient().currentEnterpriseWithSuccess(
        [self](const QJsonValue &response) {
            if (!self)
                return;
            // An enterprise without a storage type has neither window: the sign-in is undone.
            const std::optional<MCSEnterprise> enterprise = enterpriseWithStorageType(response);
            if (!enterprise) {
                LOG_ERROR(QStringLiteral("authenticateWindowControllerDidAuthorize(_:) Could not get enterprise"));
                call(self->m_hooks.logout);
                return;
            }
            MCSUsersManager::sharedManager()->setCurrentEnterprise(*enterprise);
            LOG_INFO(QStringLiteral("authenticateWindowControllerDidAuthorize(_:) storageType: ")
                     + enterprise->storageType());
            if (enterprise->storageType() != MCSStorageTypeBlock) {
                if (self->m_hooks.showAccountWithoutProjectsWindow)
                    self->m_hooks.showAccountWithoutProjectsWindow(true);
                self->m_syncApp.launchSyncApp();
                return;
            }
            // The sign-in window has just closed; the projects window follows a moment later.
            self->m_pendingProjectsWindow = self->m_clock->singleShot(projectsWindowDelay, [self] {
                if (!self)
                    return;
                self->m_pendingProjectsWindow.reset();
                self->m_projects.showProjectsWindow();
            });
        },
        [self](const Error &error) {
            if (!self)
                return;
            LOG_ERROR(QStringLiteral("authenticateWindowControllerDidAuthorize(_:) ") + error.debugDescription());
            call(self->m_hooks.logout);
        });
}

void SignInCompletion::retrieveUserInfoAndShowProjectWindow(const UserSecretInfo &userSecretInfo)
{
    QPointer<SignInCompletion> self(this);
    const QString password = userSecretInfo.password();
    const QString storedLogin = userSecretInfo.login();
    const auto failed = [self](const Error &error) {
        if (self)
            self->requestFailed(error);
    };
    kvt::KVTRestClient::sharedClient().currentUserWithSuccess(
        [self, password, storedLogin, failed](const QJsonValue &response) {
            if (!self || !response.isObject())
                return;
            const MCSUser me(response);
            MCSUsersManager::sharedManager()->setMe(me);
            UserSecretInfo::save(me.login().value_or(storedLogin), password);
            kvt::KVTRestClient::sharedClient().currentEnterpriseWithSuccess(
                [self](const QJsonValue &response) {
                    // Without a storage type the launch stops where it is.
                    const std::optional<MCSEnterprise> enterprise = enterpriseWithStorageType(response);
                    if (!self || !enterprise)
                        return;
                    MCSUsersManager::sharedManager()->setCurrentEnterprise(*enterprise);
                    call(self->m_hooks.dismissVisibleAuthWindow);
                    LOG_INFO(QStringLiteral("AppDelegate.retrieveUserInfoAndShowProjectWindow(with:) storageType: ")
                             + enterprise->storageType());
                    if (enterprise->storageType() != MCSStorageTypeBlock) {
                        if (self->m_hooks.showAccountWithoutProjectsWindow)
                            self->m_hooks.showAccountWithoutProjectsWindow(false);
                        self->m_syncApp.launchSyncApp();
                        return;
                    }
                    self->m_projects.showProjectsWindow();
                    call(self->m_hooks.startAppInformationReport);
                },
                failed);
        },
        failed);
}

void SignInCompletion::requestFailed(const Error &error)
{
    LOG_ERROR(error.localizedDescription());
    if (error.isCancellation())
        return;
    // The 401 notification reopens the sign-in window for a device refusal.
    if (kvt::isDeviceAuthorizationError(error))
        return;
    call(m_hooks.logout);
    if (m_hooks.presentErrorAlert)
        m_hooks.presentErrorAlert(error);
}

} // namespace ferrow
