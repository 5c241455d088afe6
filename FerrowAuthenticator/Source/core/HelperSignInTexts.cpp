#include "HelperSignInTexts.h"

#include "L10n.h"

namespace ferrow::authenticator {

SignInTexts helperSignInTexts()
{
    SignInTexts texts;
    texts.windowTitle = L10n::loginWindowTitle();
    texts.usernamePlaceholder = L10n::loginTextfieldUsernamePlaceholder();
    texts.passwordPlaceholder = L10n::loginTextfieldPasswordPlaceholder();
    texts.teamAccountPlaceholder = L10n::loginTextfieldTeamAcccountPlaceholder();
    texts.cancel = L10n::cancel();
    texts.authenticate = L10n::loginButtonAuthenticate();
    texts.team = L10n::loginButtonTeam();
    texts.forgotPassword = L10n::loginButtonForgotPassword();
    texts.invalidResourceOwner = L10n::loginErrorLabelInvalidResourceOwner();
    texts.overlappedEmail = L10n::loginErrorCannotLoginWithOverlappedEmail();
    texts.twoStepTitle = L10n::twoFactorAuthTitle();
    texts.twoStepDescription = L10n::twoFactorAuthLabelDescrption();
    texts.twoStepPlaceholder = L10n::twoFactorAuthTextfieldPlaceholder();
    texts.twoStepPublish = L10n::twoFactorAuthButtonPublish();
    texts.twoStepCancel = L10n::twoFactorAuthButtonCancel();
    texts.twoStepAuthenticate = L10n::twoFactorAuthButtonAuthenticate();
    texts.registerTitle = L10n::deviceRestrictionDeviceRegisterLabelTitle();
    texts.registerExplanation = L10n::deviceRestrictionDeviceRegisterLabelMessage();
    texts.registerSubmit = L10n::deviceRestrictionDeviceRegisterButtonSubmit();
    texts.sameUuidExistsInEnterprise = L10n::deviceRestrictionErrorSameUuidExistsInEnterprise();
    texts.noDeviceUuid = QStringLiteral("Could not get serical number.");
    texts.secretNotStored = L10n::deviceRestrictionErrorSecretNotStored();
    texts.secretWaiting = L10n::deviceRestrictionLabelSecretWaiting();
    texts.keyringUnlockCancelled = L10n::deviceRestrictionErrorKeyringUnlockCancelled();
    texts.secretNotKept = L10n::deviceRestrictionErrorSecretNotKept();
    texts.approvalTitle = L10n::deviceRestrictionAuthStateCheckerLabelTitle();
    texts.approvalMessage = L10n::deviceRestrictionAuthStateCheckerLabelMessage();
    texts.approvalLoading = L10n::deviceRestrictionAuthStateCheckerLabelLoading();
    texts.logout = L10n::deviceRestrictionButtonLogout();
    texts.refusal = deviceAuthorizationDescription;
    return texts;
}

QString deviceAuthorizationDescription(DeviceAuthorizationError error)
{
    return error.description(L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted(),
                             L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
}

} // namespace ferrow::authenticator
