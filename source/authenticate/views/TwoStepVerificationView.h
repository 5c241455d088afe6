#pragma once

#include "authenticate/views/TwoStepVerificationForm.h"

#include <QPointer>

namespace ferrow {

class TwoStepVerificationViewController;

// The one-time token form's widgets.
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

} // namespace ferrow
