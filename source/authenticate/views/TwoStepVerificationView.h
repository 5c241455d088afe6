#pragma once

#include "authenticate/views/SceneView.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class TwoStepVerificationViewController;

// The one-time token form's widgets.
class TwoStepVerificationView : public SceneView
{
    Q_OBJECT

public:
    explicit TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;
    bool cancelRequested() override;

    QLineEdit *onetimeTokenField() const { return m_token; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *publishOnetimeTokenButton() const { return m_publish; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();

    QPointer<TwoStepVerificationViewController> m_scene;
    QLabel *m_header;
    QLabel *m_description;
    QLineEdit *m_token;
    QPushButton *m_publish;
    BusyIndicator *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_authenticate;
};

} // namespace ferrow
