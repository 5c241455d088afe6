#include "TwoStepVerificationView.h"

#include "EditingTextField.h"
#include "L10n.h"
#include "TwoStepVerificationViewController.h"

namespace ferrow::authenticator {

TwoStepVerificationView::TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent)
    : TwoStepVerificationForm({L10n::twoFactorAuthTitle(), L10n::twoFactorAuthLabelDescrption(), QString(),
                               L10n::twoFactorAuthTextfieldPlaceholder(), L10n::twoFactorAuthButtonPublish(),
                               L10n::twoFactorAuthButtonCancel(), L10n::twoFactorAuthButtonAuthenticate()},
                              new BasicTextField, parent)
{
    bindScene(scene);
}

} // namespace ferrow::authenticator
