/*
 * A view that keeps no state of its own beyond its widgets: the constructor builds them once and
 * refresh() copies the scene's flags into them. The accessors return plain pointers that are valid
 * only while the view lives.
 */
#pragma once

#include "sign-in/ui/SceneView.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class DeviceAuthStateCheckerViewController;
struct SignInTexts;

// The approval wait's widgets: title, message, a progress line while a check runs, and the
// sign-out button.
class DeviceAuthStateCheckerView : public SceneView
{
    Q_OBJECT

public:
    DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, const SignInTexts &texts,
                               QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QPushButton *logoutButton() const { return m_logout; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();

    // Guarded because the scene may be destroyed before the view; refresh() then shows no running
    // check.
    QPointer<DeviceAuthStateCheckerViewController> m_scene;
    // These pointers have no defaults, so refresh() must not run before the constructor has set
    // them.
    QLabel *m_title;
    QLabel *m_message;
    BusyIndicator *m_progress;
    QLabel *m_progressLabel;
    QPushButton *m_logout;
};

} // namespace ferrow
