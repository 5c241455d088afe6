#pragma once

#include "quorvane/DeviceAuthorizationError.h"

#include <QString>

#include <functional>

namespace ferrow {

// What the sign-in scenes and their views show, in the words of the program that runs them: each
// program fills it from its own string table. An empty label leaves its field without one; an
// empty explanation or sign-up text leaves that part out.
struct SignInTexts
{
    QString windowTitle;

    // The login form.
    QString hostLabel;
    QString usernameLabel;
    QString passwordLabel;
    QString teamAccountLabel;
    QString usernamePlaceholder;
    QString passwordPlaceholder;
    QString teamAccountPlaceholder;
    QString cancel;
    QString authenticate;
    QString team;
    QString forgotPassword;
    QString signupLabel;
    QString signupButton;
    // Its alerts.
    QString invalidHostDomainName;
    QString invalidResourceOwner;
    QString overlappedEmail;
    // The button of the two-step set-up alert that opens the service's sign-in page.
    QString twoStepVerificationSetup;

    // The one-time token form.
    QString twoStepTitle;
    QString twoStepDescription;
    QString twoStepCodeLabel;
    QString twoStepPlaceholder;
    QString twoStepPublish;
    QString twoStepCancel;
    QString twoStepAuthenticate;

    // The device registration; the refusal that led there is its message.
    QString registerTitle;
    // What registering means, shown under the refusal.
    QString registerExplanation;
    QString registerSubmit;
    // Where the registration is left to the device-authorization helper (FerrowOSX): how this
    // computer is registered there, and the button that opens the helper's link.
    QString registerWithHelper;
    QString openHelper;
    QString sameUuidExistsInEnterprise;
    // The failure shown when the machine's device uuid cannot be read.
    QString noDeviceUuid;
    // The registration went through but the keychain would not keep its device secret: the
    // alert's text, which the keychain's reason follows on a line of its own. It asks the user
    // to make the keyring available and press Register again (which stores, not registers).
    QString secretNotStored;
    // The keychain's reason in that alert when the user cancelled the keyring's unlock.
    QString keyringUnlockCancelled;
    // Added to that alert when the secret could not be kept on disk either: it waits in memory.
    QString secretNotKept;
    // The registration's message while its device secret waits for the keychain: this computer
    // is registered, and the secret is stored as soon as the keyring can take it.
    QString secretWaiting;

    // The wait for the administrator's approval.
    QString approvalTitle;
    QString approvalMessage;
    QString approvalLoading;

    // Registration and approval wait.
    QString logout;

    // The text of a device refusal (the registration's message, the approval wait's alert).
    std::function<QString(DeviceAuthorizationError)> refusal;
};

} // namespace ferrow
