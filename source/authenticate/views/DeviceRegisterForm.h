#pragma once

#include "authenticate/views/BusyIndicator.h"
#include "authenticate/views/SceneView.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace ferrow {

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

    // Shows the state of a registration screen and forwards its actions: `Scene` answers
    // messageText(), isSubmitVisible(), isSubmitEnabled(), isLogoutEnabled(),
    // isProgressVisible(), submitAction() and logoutAction(), and signals stateChanged().
    template <typename Scene>
    void bindScene(Scene *scene)
    {
        if (!scene)
            return;
        const QPointer<Scene> bound(scene);
        const auto refresh = [this, bound] {
            if (!bound)
                return;
            m_message->setText(bound->messageText());
            m_submit->setVisible(bound->isSubmitVisible());
            m_submit->setEnabled(bound->isSubmitEnabled());
            m_logout->setEnabled(bound->isLogoutEnabled());
            m_progress->setAnimating(bound->isProgressVisible());
        };
        connect(m_submit, &QPushButton::clicked, scene, &Scene::submitAction);
        connect(m_logout, &QPushButton::clicked, scene, &Scene::logoutAction);
        connect(scene, &Scene::stateChanged, this, refresh);
        refresh();
    }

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
