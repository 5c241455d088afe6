#pragma once

#include "authenticate/views/BusyIndicator.h"
#include "authenticate/views/SceneView.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

class QLabel;

namespace ferrow {

// The look of the one-time token form, shared by the sign-in windows of FerrowOSX and
// FerrowAuthenticator: title, description, the token field, and the request-a-new-token,
// cancel and verify buttons with a progress indicator. Each program's view binds it to its own
// screen and may bring a field of its own kind.
class TwoStepVerificationForm : public SceneView
{
    Q_OBJECT

public:
    struct Texts
    {
        QString title;
        QString description;
        // The field's label; the field stands alone, centred, when empty.
        QString codeLabel;
        QString placeholder;
        QString publish;
        QString cancel;
        QString authenticate;
    };

    // `tokenField` is taken over (a plain QLineEdit when none is given).
    explicit TwoStepVerificationForm(const Texts &texts, QLineEdit *tokenField = nullptr, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    // Shows the state of a two-step screen and forwards its edits and actions (Escape cancels):
    // `Scene` answers tokenText(), isTokenFieldEnabled(), isAuthenticateEnabled(),
    // isPublishVisible(), isPublishEnabled(), isProgressVisible(), setTokenText(),
    // authenticateAction(), publishOnetimeTokenAction() and cancelAction(), and signals
    // stateChanged().
    template <typename Scene>
    void bindScene(Scene *scene)
    {
        if (!scene)
            return;
        const QPointer<Scene> bound(scene);
        const auto refresh = [this, bound] {
            if (!bound)
                return;
            if (m_token->text() != bound->tokenText())
                m_token->setText(bound->tokenText());
            m_token->setEnabled(bound->isTokenFieldEnabled());
            m_authenticate->setEnabled(bound->isAuthenticateEnabled());
            m_publish->setVisible(bound->isPublishVisible());
            m_publish->setEnabled(bound->isPublishEnabled());
            m_progress->setAnimating(bound->isProgressVisible());
        };
        connect(m_token, &QLineEdit::textEdited, scene, &Scene::setTokenText);
        connect(m_authenticate, &QPushButton::clicked, scene, &Scene::authenticateAction);
        connect(m_publish, &QPushButton::clicked, scene, &Scene::publishOnetimeTokenAction);
        connect(m_cancel, &QPushButton::clicked, scene, &Scene::cancelAction);
        connect(scene, &Scene::stateChanged, this, refresh);
        setCancelHandler([bound] {
            if (bound)
                bound->cancelAction();
        });
        refresh();
    }

    QLabel *headerLabel() const { return m_header; }
    QLabel *descriptionLabel() const { return m_description; }
    QLineEdit *onetimeTokenField() const { return m_token; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *publishOnetimeTokenButton() const { return m_publish; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    QLabel *m_header;
    QLabel *m_description;
    QLineEdit *m_token;
    QPushButton *m_publish;
    BusyIndicator *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_authenticate;
};

} // namespace ferrow
