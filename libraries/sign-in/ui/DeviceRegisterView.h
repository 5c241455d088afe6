#pragma once

#include "sign-in/ui/SceneView.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class DeviceRegisterViewController;
struct SignInTexts;

// The device registration's widgets: title, the refusal that led here (in bold when an
// explanation of what registering means follows it), where the helper registers this computer
// (how, its link and a button that opens it), and the sign-out and register buttons with a
// progress indicator.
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
    QLabel *helperLabel() const { return m_helper; }
    QLabel *helperLinkLabel() const { return m_helperLink; }
    QPushButton *openHelperButton() const { return m_openHelper; }

protected:
    // The window became active: the user may come back from registering in the helper.
    bool event(QEvent *event) override;

private:
    void refresh();

    QPointer<DeviceRegisterViewController> m_scene;
    QLabel *m_title;
    QLabel *m_message;
    QLabel *m_explanation;
    BusyIndicator *m_progress;
    QPushButton *m_logout;
    QPushButton *m_submit;
    QLabel *m_helper;
    QLabel *m_helperLink;
    QPushButton *m_openHelper;
};

} // namespace ferrow
