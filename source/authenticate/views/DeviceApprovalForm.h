#pragma once

#include "authenticate/views/SceneView.h"

#include <QPointer>
#include <QPushButton>

class QLabel;

namespace ferrow {

class BusyIndicator;

// The look of the wait for an administrator's approval, shared by the sign-in windows of
// FerrowOSX and FerrowAuthenticator: title, message, a progress line while a check runs, and the
// sign-out button. Each program's view binds it to its own screen.
class DeviceApprovalForm : public SceneView
{
    Q_OBJECT

public:
    struct Texts
    {
        QString title;
        QString message;
        QString loading;
        QString logout;
    };

    explicit DeviceApprovalForm(const Texts &texts, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    // The progress line shows (and spins) exactly while a check runs.
    void setRunning(bool running);

    // Shows the state of an approval screen and forwards its sign-out: `Scene` answers
    // isProgressVisible(), isLogoutEnabled() and logoutAction(), and signals stateChanged().
    template <typename Scene>
    void bindScene(Scene *scene)
    {
        if (!scene)
            return;
        const QPointer<Scene> bound(scene);
        const auto refresh = [this, bound] {
            if (!bound)
                return;
            setRunning(bound->isProgressVisible());
            m_logout->setEnabled(bound->isLogoutEnabled());
        };
        connect(m_logout, &QPushButton::clicked, scene, &Scene::logoutAction);
        connect(scene, &Scene::stateChanged, this, refresh);
        refresh();
    }

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QPushButton *logoutButton() const { return m_logout; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    QLabel *m_title;
    QLabel *m_message;
    BusyIndicator *m_progress;
    QLabel *m_progressLabel;
    QPushButton *m_logout;
};

} // namespace ferrow
