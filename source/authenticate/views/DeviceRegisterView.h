#pragma once

#include "authenticate/views/SceneView.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class DeviceRegisterViewController;

// The device registration's widgets.
class DeviceRegisterView : public SceneView
{
    Q_OBJECT

public:
    explicit DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *logoutButton() const { return m_logout; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();

    QPointer<DeviceRegisterViewController> m_scene;
    QLabel *m_title;
    QLabel *m_message;
    BusyIndicator *m_progress;
    QPushButton *m_logout;
    QPushButton *m_submit;
};

} // namespace ferrow
