#pragma once

#include "sign-in/ui/SceneView.h"

#include <QPointer>

namespace ferrow {

class AuthInitialViewController;
class BusyIndicator;

// The device check's widget: a spinner while the check runs.
class AuthInitialView : public SceneView
{
    Q_OBJECT

public:
    explicit AuthInitialView(AuthInitialViewController *scene, QWidget *parent = nullptr);

    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();

    QPointer<AuthInitialViewController> m_scene;
    BusyIndicator *m_progress;
};

} // namespace ferrow
