#pragma once

#include "sign-in/views/SceneView.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class DeviceRegisterViewController;
struct SignInTexts;

// The device registration's widgets: title, the refusal that led here (in bold when an
// explanation of what registering means follows it), and the sign-out and register buttons
// with a progress indicator.
class DeviceRegisterView : public SceneView
{
    Q_OBJECT

public:
    DeviceRegisterView(DeviceRegisterViewController *scene, const SignInTexts &texts, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *explanationLabel() const { return m_explanation; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *logoutButton() const { return m_logout; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();

    QPointer<DeviceRegisterViewController> m_scene;
    QLabel *m_title;
    QLabel *m_message;
    QLabel *m_explanation;
    BusyIndicator *m_progress;
    QPushButton *m_logout;
    QPushButton *m_submit;
};

} // namespace ferrow
