#pragma once

#include "sign-in/AuthenticateScene.h"

#include "support/authenticate/AuthenticateContext.h"
#include "support/authenticate/DeviceRegisterControls.h"
#include "support/authenticate/DeviceRegistration.h"
#include "quorvane/DeviceAuthorizationError.h"

#include "KVTOAuthCredential.h"

#include "core/Clock.h"
#include "core/Error.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrow {

// Device registration: tells the user why the service refused this machine, offers to register
// it, posts the registration (POST "/users/devices"), keeps the digest the service returns in the
// device secret store and hands over to the approval wait. The user can also sign out.
//
// A registration whose secret the keychain would not take is said so, with the keychain's reason.
// The secret then waits in the device secret store, which writes it by itself once the keychain
// answers; until then the scene says the computer is registered and its secret waits (on any
// road that shows it, as long as the store holds such a secret for the user), and Register
// tries to store that secret again instead of registering anew. Once stored, the approval wait
// follows.
class DeviceRegisterViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    using State = DeviceRegisterState;

    // How often the scene checks again while the helper's registration is awaited.
    static constexpr std::chrono::milliseconds defaultCheckInterval{std::chrono::seconds(10)};

    struct Context
    {
        AuthenticateContext authContext;
        // The refusal that led here.
        DeviceAuthorizationError error;
    };

    // `controls` is how the scene looks before its state first changes (the program's layout):
    // the refusal "no device has been registered" always offers the registration.
    // Its timer comes from the clock (the shared one when none is given).
    explicit DeviceRegisterViewController(Context context, DeviceRegisterControls controls = {},
                                          std::chrono::milliseconds checkInterval = defaultCheckInterval,
                                          std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~DeviceRegisterViewController() override;

    const Context &context() const { return m_context; }
    State state() const { return m_state; }
    // Why the user is here: the refusal's text, once the scene has appeared.
    const QString &messageText() const { return m_message; }

    bool isSubmitVisible() const { return m_controls.submitVisible; }
    bool isSubmitEnabled() const { return m_controls.submitEnabled; }
    bool isLogoutEnabled() const { return m_controls.logoutEnabled; }
    bool isProgressVisible() const { return m_controls.progressVisible; }
    // Without the Register button, a program that leaves the registration to the helper says
    // so, with the helper's link.
    std::optional<QUrl> helperURL() const;
    bool isHelperVisible() const { return !m_controls.submitVisible && helperURL().has_value(); }
    // The service registered this machine, but its secret is not stored yet (the store's word).
    bool isSecretUnstored() const;
    bool isCheckTimerRunning() const { return m_checkTimer != nullptr; }

    void viewWillAppear() override;
    // Where the scene leaves the registration to the helper (isHelperVisible()), or holds a
    // secret the keychain refused, it checks again every interval while it is shown.
    void viewDidAppear() override;
    void viewWillDisappear() override;

    // Actions.
    void submitAction();
    void logoutAction();
    // Opens the helper's link.
    void openHelperAction();
    // Checks again with the device secret stored now (the helper may have registered this
    // computer meanwhile; the programs share the store): the sign-in goes on when the device
    // is permitted, waits for the approval when it waits for one, and stays here otherwise.
    // Only where the helper registers (helperURL()); the timer asks every interval, and the
    // view whenever its window becomes active.
    // While a registration's secret is not stored (isSecretUnstored()), it only tries to store
    // it, in either program, and moves on to the approval wait once the keychain takes it (so
    // does the store's own retry).
    void checkAgain();

    // Registers this machine for the credential's user on the host.
    void postUserDevice(const QString &hostname, const kvt::KVTOAuthCredential &credential);

private:
    void setState(State state);
    void registrationFinished(const DeviceRegistration::Result &result);
    void handleError(const Error &error);
    void checkedAgain(const DeviceApprovalAnswer &answer);
    // The registration is kept: on to the approval wait.
    void registered();
    // Writes the secret the keychain refused before; when it refuses again, says why (`sayWhy`)
    // or only logs it, once.
    void storeSecretAgain(bool sayWhy);
    // The secret this scene said was waiting has been stored: on to the approval wait.
    void moveOnIfStored();
    // Says that the computer is registered and its secret waits for the keychain.
    void showSecretWaiting();
    void startCheckTimer();
    void secretNotStored(const Error &error);

    Context m_context;
    State m_state = State::initial;
    QString m_message;
    DeviceRegisterControls m_controls;
    std::chrono::milliseconds m_checkInterval;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_checkTimer;
    bool m_checking = false;
    bool m_showsSecretWaiting = false;
    bool m_refusalLogged = false; // the quiet tries' refusal is in the log
};

} // namespace ferrow
