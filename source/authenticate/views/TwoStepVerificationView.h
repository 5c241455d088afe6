#pragma once

#include "authenticate/views/TwoStepVerificationForm.h"

namespace ferrow {

class TwoStepVerificationViewController;

// The one-time token form's widgets.
class TwoStepVerificationView : public TwoStepVerificationForm
{
    Q_OBJECT

public:
    explicit TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent = nullptr);
};

} // namespace ferrow
