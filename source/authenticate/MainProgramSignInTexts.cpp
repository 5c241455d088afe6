#include "MainProgramSignInTexts.h"

#include "authenticate/DeviceAuthorizationMessage.h"
#include "support/localization/L10n.h"

namespace ferrow {

SignInTexts mainProgramSignInTexts()
{
    SignInTexts texts;
    texts.windowTitle = L10n::loginWindowTitle();
    texts.hostLabel = L10n::loginLabelHost();
    texts.usernameLabel = L10n::loginLabelUsername();
    texts.passwordLabel = L10n::loginLabelPassword();
    texts.teamAccountLabel = L10n::loginLabelTeamAccount();
    texts.usernamePlaceholder = L10n::loginTextfieldUsernamePlaceholder();
    texts.passwordPlaceholder = L10n::loginTextfieldPasswordPlaceholder();
    texts.teamAccountPlaceholder = L10n::loginTextfieldTeamAcccountPlaceholder();
    texts.cancel = L10n::cancel();
    texts.authenticate = L10n::loginButtonAuthenticate();
    texts.team = L10n::loginButtonTeam();
    texts.forgotPassword = L10n::loginButtonForgotPassword();
    texts.signupLabel = L10n::loginLabelSignup();
    texts.signupButton = L10n::loginButtonSignup();
    texts.invalidHostDomainName = L10n::loginErrorLabelInvalidHostDomainName();
    texts.invalidResourceOwner = L10n::loginErrorLabelInvalidResourceOwner();
    texts.overlappedEmail = L10n::loginErrorCannotLoginWithOverlappedEmail();
    texts.twoStepVerificationSetup = L10n::loginButtonTwoStepVerificationSetup();
    texts.twoStepTitle = L10n::twoFactorAuthTitle();
    texts.twoStepDescription = L10n::twoFactorAuthLabelDescrption();
    texts.twoStepCodeLabel = L10n::twoFactorAuthLabelCode();
    texts.twoStepPlaceholder = L10n::twoFactorAuthTextfieldPlaceholder();
    texts.twoStepPublish = L10n::twoFactorAuthButtonPublish();
    texts.twoStepCancel = L10n::twoFactorAuthButtonCancel();
    texts.twoStepAuthenticate = L10n::twoFactorAuthButtonAuthenticate();
    texts.registerTitle = L10n::deviceRestrictionDeviceRegisterLabelTitle();
    texts.registerSubmit = L10n::deviceRestrictionDeviceRegisterButtonSubmit();
    texts.registerWithHelper = L10n::deviceRestrictionDeviceRegisterLabelHelper();
    texts.openHelper = L10n::deviceRestrictionDeviceRegisterButtonHelper();
    texts.sameUuidExistsInEnterprise = L10n::deviceRestrictionErrorSameUuidExistsInEnterprise();
    texts.noDeviceUuid = L10n::commonUnknownErrorOccurred();
    texts.secretNotStored = L10n::deviceRestrictionErrorSecretNotStored();
    texts.secretWaiting = L10n::deviceRestrictionLabelSecretWaiting();
    texts.keyringUnlockCancelled = L10n::deviceRestrictionErrorKeyringUnlockCancelled();
    texts.secretNotKept = L10n::deviceRestrictionErrorSecretNotKept();
    texts.approvalTitle = L10n::deviceRestrictionAuthStateCheckerLabelTitle();
    texts.approvalMessage = L10n::deviceRestrictionAuthStateCheckerLabelMessage();
    texts.approvalLoading = L10n::deviceRestrictionAuthStateCheckerLabelLoading();
    texts.logout = L10n::deviceRestrictionButtonLogout();
    texts.refusal = [](DeviceAuthorizationError error) { return localizedMessage(error); };
    return texts;
}

} // namespace ferrow
