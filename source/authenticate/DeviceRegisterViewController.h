#pragma once

#include "authenticate/AuthenticateContext.h"
#include "authenticate/AuthenticateScene.h"
#include "authenticate/DeviceRegisterControls.h"
#include "authenticate/DeviceRegistration.h"
#include "authenticate/Quorvane/DeviceAuthorizationError.h"

#include "core/Error.h"

#include <QString>

namespace ferrow {

// Device registration: tells the user why the service refused this machine, offers to register
// it when no device has been registered, posts the registration, keeps the digest the service
// returns in the device secret store and hands over to the approval wait.
class DeviceRegisterViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    using State = DeviceRegisterState;

    struct Context
    {
        AuthenticateContext authContext;
        DeviceAuthorizationError error;
    };

    explicit DeviceRegisterViewController(Context context, QObject *parent = nullptr);

    const Context &context() const { return m_context; }
    State state() const { return m_state; }

    QString titleText() const;
    // The registration text until the scene appears, then the refusal's text.
    const QString &messageText() const { return m_message; }

    // The look each state applies; `initial` keeps the starting layout (submit hidden).
    bool isSubmitVisible() const { return m_controls.submitVisible; }
    bool isSubmitEnabled() const { return m_controls.submitEnabled; }
    bool isLogoutEnabled() const { return m_controls.logoutEnabled; }
    bool isProgressVisible() const { return m_controls.progressVisible; }

    void viewWillAppear() override;

    // Actions.
    void submitAction();
    void logoutAction();

    void postUserDevice(const QString &hostname, const kvt::KVTOAuthCredential &credential);

private:
    void setState(State state);
    void handleError(const Error &error);
    void registrationFinished(const DeviceRegistration::Result &result);

    Context m_context;
    State m_state = State::initial;
    QString m_message;
    DeviceRegisterControls m_controls;
};

} // namespace ferrow
