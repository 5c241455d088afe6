#include "DeviceRegisterViewController.h"

#include "sign-in/SignInWindowController.h"

#include "support/authenticate/DeviceSecretInstaller.h"
#include "quorvane/DeviceSecretRepogitory.h"

#include "FerrowError.h"

#include "core/Keychain.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "core/UrlOpener.h"

FERROW_LOG_TAG("DeviceRegisterVC");

namespace ferrow {

DeviceRegisterViewController::DeviceRegisterViewController(Context context, DeviceRegisterControls controls,
                                                           std::chrono::milliseconds checkInterval,
                                                           std::shared_ptr<Clock> clock, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_controls(controls)
    , m_checkInterval(checkInterval)
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
    // The store writes a refused secret by itself once the keychain answers.
    NotificationCenter::defaultCenter().addObserver(
        DeviceSecretRepogitory::didStoreNotification, this, [this](const Notification &) { moveOnIfStored(); },
        NotificationCenter::Delivery::PosterThread, &DeviceSecretRepogitory::shared());
}

DeviceRegisterViewController::~DeviceRegisterViewController() = default;

void DeviceRegisterViewController::setState(State state)
{
    m_state = state;
    m_controls.apply(state);
    Q_EMIT stateChanged();
}

bool DeviceRegisterViewController::isSecretUnstored() const
{
    const AuthenticateContext &context = m_context.authContext;
    return DeviceSecretRepogitory::shared().unstored({context.login(), std::nullopt, context.hostname()}) != nullptr;
}

void DeviceRegisterViewController::showSecretWaiting()
{
    m_showsSecretWaiting = true;
    if (auto *controller = delegate())
        m_message = controller->texts().secretWaiting;
    // Register stays offered: it stores the secret.
    setState(State::noDeviceHasBeenRegistered);
}

void DeviceRegisterViewController::viewWillAppear()
{
    // The service registered this computer on some road before, and the keychain has not
    // taken its secret yet: that is what the user must know, whatever refusal led here.
    if (isSecretUnstored()) {
        showSecretWaiting();
        return;
    }
    if (auto *controller = delegate())
        m_message = controller->texts().refusal(m_context.error);
    if (m_context.error == DeviceAuthorizationError::noDeviceHasBeenRegistered)
        setState(State::noDeviceHasBeenRegistered);
    else
        Q_EMIT stateChanged();
}

void DeviceRegisterViewController::viewDidAppear()
{
    // The helper registers in a process of its own and tells nobody: look for its registration
    // while the user waits here, not only when the window comes back.
    if (isHelperVisible())
        startCheckTimer();
}

void DeviceRegisterViewController::startCheckTimer()
{
    if (m_checkTimer || isDetached())
        return;
    QPointer<DeviceRegisterViewController> weakSelf(this);
    m_checkTimer = m_clock->repeating(m_checkInterval, [weakSelf] {
        if (weakSelf)
            weakSelf->checkAgain();
    });
}

void DeviceRegisterViewController::viewWillDisappear()
{
    m_checkTimer.reset();
}

void DeviceRegisterViewController::submitAction()
{
    trace(QStringLiteral("[DeviceRegisterVC] submitAction"));
    if (!m_controls.submitVisible || !m_controls.submitEnabled)
        return;
    if (isSecretUnstored()) {
        // The user asked: the keyring may ask to unlock again, even after a cancel.
        Keychain::AskingUser asking;
        storeSecretAgain(true);
        return;
    }
    postUserDevice(m_context.authContext.hostname(), m_context.authContext.credential());
}

void DeviceRegisterViewController::logoutAction()
{
    trace(QStringLiteral("[DeviceRegisterVC] logoutAction"));
    if (!m_controls.logoutEnabled)
        return;
    if (auto *controller = delegate())
        controller->logout();
}

std::optional<QUrl> DeviceRegisterViewController::helperURL() const
{
    auto *controller = delegate();
    return controller ? controller->registrationHelperURL() : std::nullopt;
}

void DeviceRegisterViewController::openHelperAction()
{
    trace(QStringLiteral("[DeviceRegisterVC] openHelperAction"));
    if (const std::optional<QUrl> url = helperURL())
        UrlOpener::shared()->open(*url);
}

void DeviceRegisterViewController::checkAgain()
{
    if (m_checking || m_state == State::sending || isDetached())
        return;
    // Runs on a timer and whenever the window comes to the front: a locked keyring is left
    // locked rather than asked to unlock (its dialog would take the focus, come back at every
    // look and hold the main thread). The Register button asks.
    Keychain::WithoutPrompt quiet;
    // A registration whose secret is not stored yet must not move on: without the secret the
    // next start is refused and registers anew. Store it first, or stay here.
    if (isSecretUnstored()) {
        storeSecretAgain(false);
        return;
    }
    if (!helperURL())
        return;
    auto *controller = delegate();
    if (!controller)
        return;
    // The helper writes its registrations to the shared store: read it again first.
    DeviceSecretRepogitory::shared().restore();
    const AuthenticateContext &context = m_context.authContext;
    if (!installStoredDeviceSecret(context.login(), context.hostname()))
        return; // nothing registered for this login yet
    trace(QStringLiteral("[DeviceRegisterVC] checkAgain"));
    m_checking = true;
    QPointer<DeviceRegisterViewController> weakSelf(this);
    controller->checkDeviceApproval([weakSelf](const DeviceApprovalAnswer &answer) {
        if (!weakSelf)
            return;
        weakSelf->m_checking = false;
        if (!weakSelf->isDetached())
            weakSelf->checkedAgain(answer);
    });
}

void DeviceRegisterViewController::checkedAgain(const DeviceApprovalAnswer &answer)
{
    auto *controller = delegate();
    if (!controller)
        return;
    if (answer.kind == DeviceApprovalAnswer::Kind::approved) {
        controller->deviceApproved(m_context.authContext);
    } else if (answer.kind == DeviceApprovalAnswer::Kind::refused
               && answer.error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin) {
        controller->showDeviceAuthStateCheckerVC(m_context.authContext);
    }
    // Anything else: still not registered, or no answer; the screen stays as it is.
}

void DeviceRegisterViewController::postUserDevice(const QString &hostname, const kvt::KVTOAuthCredential &credential)
{
    trace(QStringLiteral("[DeviceRegisterVC] postUserDevice. hostname: ") + hostname);
    QPointer<DeviceRegisterViewController> weakSelf(this);
    // Recorded under the login the service returned, which both programs look it up by; the
    // e-mail stays empty when the credential has none.
    const QString login = credential.login().value_or(m_context.authContext.authParam().username());
    const bool sent = DeviceRegistration::send(hostname, login, credential.email(),
                                               [weakSelf](const DeviceRegistration::Result &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        weakSelf->registrationFinished(result);
    });
    if (!sent) {
        // Without the machine's uuid there is nothing to register: say so and let the user try
        // again rather than sending a registration the service would refuse.
        const QString message = delegate() ? delegate()->texts().noDeviceUuid : QString();
        TLOG_ERROR(QStringLiteral("no device uuid: ") + message);
        setState(State::noDeviceHasBeenRegistered);
        presentCriticalAlert(message);
        return;
    }
    setState(State::sending);
}

void DeviceRegisterViewController::registrationFinished(const DeviceRegistration::Result &result)
{
    switch (result.outcome) {
    case DeviceRegistration::Outcome::registered:
        registered();
        return;
    case DeviceRegistration::Outcome::notStored:
        // Register stays offered; it now writes this secret instead of registering again. The
        // store tries again by itself meanwhile (a keyring unlocked, a collection made while the
        // user reads the alert), as the window's activation does.
        showSecretWaiting();
        secretNotStored(*result.error);
        return;
    case DeviceRegistration::Outcome::unreadable:
        // Logged; the registration is offered again.
        setState(State::noDeviceHasBeenRegistered);
        return;
    case DeviceRegistration::Outcome::refused:
        setState(State::noDeviceHasBeenRegistered);
        handleError(*result.error);
        return;
    }
}

void DeviceRegisterViewController::registered()
{
    setState(State::waitingForApprove);
    if (auto *controller = delegate())
        controller->showDeviceAuthStateCheckerVC(m_context.authContext);
}

void DeviceRegisterViewController::storeSecretAgain(bool sayWhy)
{
    trace(QStringLiteral("[DeviceRegisterVC] storeSecretAgain"));
    if (auto error = DeviceSecretRepogitory::shared().save()) {
        if (sayWhy) {
            secretNotStored(*error);
        } else if (!m_refusalLogged) {
            // The user has been told once; a keychain still refusing is logged once more, not at
            // every try.
            TLOG_ERROR(QStringLiteral("the device secret is still not stored: ") + error->localizedDescription());
            m_refusalLogged = true;
        }
        return;
    }
    moveOnIfStored();
}

void DeviceRegisterViewController::moveOnIfStored()
{
    if (!m_showsSecretWaiting || isDetached() || m_state == State::sending || isSecretUnstored())
        return;
    trace(QStringLiteral("[DeviceRegisterVC] device secret stored"));
    m_showsSecretWaiting = false;
    m_refusalLogged = false;
    registered();
}

void DeviceRegisterViewController::secretNotStored(const Error &error)
{
    TLOG_ERROR(QStringLiteral("the device secret could not be stored: ") + error.localizedDescription());
    auto *controller = delegate();
    const QString text = controller ? controller->texts().secretNotStored : QString();
    // A cancelled unlock is said as what it is, in the program's words.
    const bool cancelled = error.domain() == Keychain::ErrorDomain && error.code() == qint64(KeychainStatus::UserCanceled);
    const QString reason = cancelled && controller ? controller->texts().keyringUnlockCancelled : error.localizedDescription();
    // The texts say where the secret waits on disk; where it could not be kept there, they must
    // not be all the user reads.
    const QString notKept = !DeviceSecretRepogitory::shared().isWaitingOnDisk() && controller
        ? QLatin1Char('\n') + controller->texts().secretNotKept
        : QString();
    presentCriticalAlert(text + QLatin1Char('\n') + reason + notKept);
}

void DeviceRegisterViewController::handleError(const Error &error)
{
    TLOG_ERROR(QStringLiteral("handleError: ") + error.debugDescription());
    auto *controller = delegate();
    if (!controller)
        return;
    const bool sameUuid = kvt::ferrowErrorCode(error) == QStringLiteral("same_uuid_exists_in_enterprise");
    presentCriticalAlert(sameUuid ? controller->texts().sameUuidExistsInEnterprise : error.localizedDescription());
}

} // namespace ferrow
