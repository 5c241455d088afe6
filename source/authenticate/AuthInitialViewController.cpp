/*
 * Runs a chain of requests after sign-in and sends the delegate on to the next scene.
 * viewDidAppear fetches the user and then the enterprise into the users manager; whether or not
 * that works, fetchAuthState follows and its result decides. Success reports the device as
 * approved, and a device refusal goes through handleFailure to one of two scenes. Every reply
 * first checks that this object still exists and is not detached.
 */
#include "AuthInitialViewController.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Authenticator.h"
#include "quorvane/DeviceAuthorizationError.h"
#include "support/authenticate/DeviceSecretInstaller.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

FERROW_LOG_TAG("AuthInitialViewController");

namespace ferrow {

AuthInitialViewController::AuthInitialViewController(AuthenticateContext context, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
{
}

void AuthInitialViewController::setState(State state)
{
    m_state = state;
    Q_EMIT stateChanged();
}

void AuthInitialViewController::viewDidAppear()
{
    QPointer<AuthInitialViewController> weakSelf(this);
    // Shared by both requests: a failure is logged and the check runs all the same. If the user
    // request fails, the enterprise request is skipped, so fetchAuthState runs once on either
    // path.
    const auto failed = [weakSelf](const Error &error) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        LOG_ERROR(QStringLiteral("AuthInitialViewController.viewDidAppear() ") + error.debugDescription()
                  + QStringLiteral(")"));
        weakSelf->fetchAuthState();
    };
    auto &client = kvt::KVTRestClient::sharedClient();
    client.currentUserWithSuccess(
        [weakSelf, failed](const QJsonValue &user) {
            if (!weakSelf || weakSelf->isDetached())
                return;
            MCSUsersManager::sharedManager()->setMe(MCSUser(user));
            // Asked only after the user has been stored, so the enterprise is never set here
            // without its user.
            kvt::KVTRestClient::sharedClient().currentEnterpriseWithSuccess(
                [weakSelf](const QJsonValue &enterprise) {
                    if (!weakSelf || weakSelf->isDetached())
                        return;
                    MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(enterprise));
                    weakSelf->fetchAuthState();
                },
                failed);
        },
        failed);
}

void AuthInitialViewController::fetchAuthState()
{
    TLOG_INFO(QStringLiteral("fetchAuthState"));
    // Put in place before the request below, so that the check is made with the secret of this
    // login and host.
    installStoredDeviceSecret(m_context.login(), m_context.hostname());
    setState(State::loading);

    QPointer<AuthInitialViewController> weakSelf(this);
    Authenticator::fetchCurrentEnterprise([weakSelf](const Authenticator::FetchResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        // Loading ends before the outcome is looked at, so a failure that is only logged does not
        // leave the progress showing.
        weakSelf->setState(State::initial);
        if (!result.ok())
            weakSelf->handleFailure(result.error());
        else if (auto *controller = weakSelf->delegate())
            controller->deviceApproved(weakSelf->m_context);
    });
}

void AuthInitialViewController::handleFailure(const Error &error)
{
    TLOG_ERROR(QStringLiteral("checkDeviceAuthState failure: ") + error.debugDescription());
    const auto code = kvt::ferrowErrorCode(error);
    // Both the error's kind and a readable code are needed to choose a scene. A network failure,
    // for example, stops here and the delegate is not called.
    if (!kvt::isDeviceAuthorizationError(error) || !code) {
        TLOG_ERROR(QStringLiteral("error is not DeviceAuthorizationError."));
        return;
    }
    auto *controller = delegate();
    if (!controller)
        return;
    const DeviceAuthorizationError refusal(*code);
    // A device the administrator has not permitted goes to the state checker; every other refusal
    // goes to the registration, which is also given the reason.
    if (refusal == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin)
        controller->showDeviceAuthStateCheckerVC(m_context);
    else
        controller->showDeviceRegisterVC(m_context, refusal);
}

} // namespace ferrow
