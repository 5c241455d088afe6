#include "TwoStepVerificationView.h"

#include "sign-in/SignInTexts.h"
#include "sign-in/TwoStepVerificationViewController.h"

namespace ferrow {

TwoStepVerificationView::TwoStepVerificationView(TwoStepVerificationViewController *scene, const SignInTexts &texts,
                                                 QLineEdit *tokenField, QWidget *parent)
    : TwoStepVerificationForm({texts.twoStepTitle, texts.twoStepDescription, texts.twoStepCodeLabel,
                               texts.twoStepPlaceholder, texts.twoStepPublish, texts.twoStepCancel,
                               texts.twoStepAuthenticate},
                              tokenField, parent)
{
    bindScene(scene);
}

} // namespace ferrow
