#pragma once

#include "authenticate/views/TwoStepVerificationForm.h"

#include <QPointer>

namespace ferrow::authenticator {

class TwoStepVerificationViewController;

// The two-step verification screen's widgets; the token field answers the editing keys.
class TwoStepVerificationView : public TwoStepVerificationForm
{
    Q_OBJECT

public:
    explicit TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent = nullptr);

    bool cancelRequested() override;

private:
    void refresh();

    QPointer<TwoStepVerificationViewController> m_scene;
};

} // namespace ferrow::authenticator
