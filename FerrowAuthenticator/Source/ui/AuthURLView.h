#pragma once

#include "sign-in/ui/SceneView.h"

#include <QPointer>

class QLabel;

namespace ferrow {
class BusyIndicator;
}

namespace ferrow::authenticator {

class AuthURLViewController;

// The one-time URL screen's widgets: the explanation and the two buttons show once the URL has
// arrived, the progress while it is asked for, and the failure with Sign Out and Try Again when
// the service could not be reached.
class AuthURLView : public SceneView
{
    Q_OBJECT

public:
    explicit AuthURLView(AuthURLViewController *scene, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    QLabel *descriptionLabel() const { return m_description; }
    QLabel *supplementaryLabel() const { return m_supplementary; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *openButton() const { return m_open; }
    BusyIndicator *progressIndicator() const { return m_progress; }
    QLabel *failureLabel() const { return m_failure; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *logoutButton() const { return m_logout; }

private:
    void refresh();

    QPointer<AuthURLViewController> m_scene;
    QLabel *m_description;
    QLabel *m_supplementary;
    BusyIndicator *m_progress;
    QPushButton *m_copy;
    QPushButton *m_open;
    QLabel *m_failure;
    QPushButton *m_retry;
    QPushButton *m_logout;
};

} // namespace ferrow::authenticator
