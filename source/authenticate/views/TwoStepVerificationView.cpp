#include "TwoStepVerificationView.h"

#include "authenticate/TwoStepVerificationViewController.h"
#include "localization/L10n.h"

namespace ferrow {

TwoStepVerificationView::TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent)
    : TwoStepVerificationForm({L10n::twoFactorAuthTitle(), L10n::twoFactorAuthLabelDescrption(),
                               L10n::twoFactorAuthLabelCode(), L10n::twoFactorAuthTextfieldPlaceholder(),
                               L10n::twoFactorAuthButtonPublish(), L10n::twoFactorAuthButtonCancel(),
                               L10n::twoFactorAuthButtonAuthenticate()},
                              nullptr, parent)
{
    bindScene(scene);
}

} // namespace ferrow
