#pragma once

#include "authenticate/views/SceneView.h"

class QLabel;
class QPushButton;

namespace ferrow {

class BusyIndicator;

// The look of the device registration, shared by the sign-in windows of FerrowOSX and
// FerrowAuthenticator: title, the reason the user is here, an optional explanation, and the
// sign-out and register buttons with a progress indicator. Each program's view binds it to its
// own screen.
class DeviceRegisterForm : public SceneView
{
    Q_OBJECT

public:
    struct Texts
    {
        QString title;
        // Shown under the message; none when empty.
        QString explanation;
        QString logout;
        QString submit;
    };

    explicit DeviceRegisterForm(const Texts &texts, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *explanationLabel() const { return m_explanation; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *logoutButton() const { return m_logout; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    QLabel *m_title;
    QLabel *m_message;
    QLabel *m_explanation;
    BusyIndicator *m_progress;
    QPushButton *m_logout;
    QPushButton *m_submit;
};

} // namespace ferrow
