#pragma once

#include "authenticate/views/TwoStepVerificationForm.h"

namespace ferrow::authenticator {

class TwoStepVerificationViewController;

// The two-step verification screen's widgets; the token field answers the editing keys.
class TwoStepVerificationView : public TwoStepVerificationForm
{
    Q_OBJECT

public:
    explicit TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent = nullptr);
};

} // namespace ferrow::authenticator
