#pragma once

#include "AuthenticateScene.h"

#include "authenticate/AuthenticateContext.h"
#include "authenticate/DeviceRegisterControls.h"
#include "authenticate/DeviceRegistration.h"
#include "authenticate/Quorvane/DeviceAuthorizationError.h"

#include "KVTOAuthCredential.h"

#include "core/Error.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace ferrow::authenticator {

// The registration screen: says why the service will not hand out the URL, registers this
// machine for the signed-in user (POST "/users/devices"), stores the device secret the service
// issues and hands over to the approval polling.
class DeviceRegisterViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    using State = DeviceRegisterState;

    struct Context
    {
        AuthenticateContext authContext;
        // The refusal that led here.
        DeviceAuthorizationError error;
    };

    // The failure shown when the machine's device uuid cannot be read.
    static const QString NoSerialNumberMessage; // "Could not get serical number."

    explicit DeviceRegisterViewController(Context context, QObject *parent = nullptr);

    const Context &context() const { return m_context; }
    State state() const { return m_state; }
    // Why the user is here: the refusal's text.
    const QString &messageText() const { return m_message; }

    bool isSubmitVisible() const { return m_controls.submitVisible; }
    bool isSubmitEnabled() const { return m_controls.submitEnabled; }
    bool isLogoutEnabled() const { return m_controls.logoutEnabled; }
    bool isProgressVisible() const { return m_controls.progressVisible; }

    void viewWillAppear() override;

    void submitAction();
    void logoutAction();

    // Registers this machine for the credential's user on the host.
    void postUserDevice(const QString &hostname, const kvt::KVTOAuthCredential &credential);

private:
    void setState(State state);
    void registrationFinished(const DeviceRegistration::Result &result);
    void handleError(const Error &error);

    Context m_context;
    State m_state = State::initial;
    QString m_message;
    // As the screen first looks: both buttons usable, so that a user sent here by any refusal
    // can register again or sign out.
    DeviceRegisterControls m_controls{.submitVisible = true};
};

// The text of a device refusal, as the helper words it; "unknown" (untranslated) for `unknown`
// and for the refusal of an organisation without device restriction.
QString deviceAuthorizationDescription(DeviceAuthorizationError error);

} // namespace ferrow::authenticator
