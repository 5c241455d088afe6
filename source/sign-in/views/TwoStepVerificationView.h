#pragma once

#include "authenticate/views/TwoStepVerificationForm.h"

namespace ferrow {

class TwoStepVerificationViewController;
struct SignInTexts;

// The one-time token form's widgets.
class TwoStepVerificationView : public TwoStepVerificationForm
{
    Q_OBJECT

public:
    // `tokenField` (taken over) is the program's own kind of field; a plain one when none.
    TwoStepVerificationView(TwoStepVerificationViewController *scene, const SignInTexts &texts,
                            QLineEdit *tokenField = nullptr, QWidget *parent = nullptr);
};

} // namespace ferrow
