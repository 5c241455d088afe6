/*
 * Builds the token form and keeps it in step with its controller. Edits and clicks go straight to
 * the controller's methods; its stateChanged signal comes back to refresh, which reads the state
 * afresh and writes it to the widgets. The view keeps no copy of that state, and it watches the
 * controller through a QPointer because the controller may go first.
 */
#include "TwoStepVerificationView.h"

#include "sign-in/SignInTexts.h"
#include "sign-in/TwoStepVerificationViewController.h"
#include "sign-in/ui/BusyIndicator.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

TwoStepVerificationView::TwoStepVerificationView(TwoStepVerificationViewController *scene, const SignInTexts &texts,
                                                 QLineEdit *tokenField, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
    , m_token(tokenField ? tokenField : new QLineEdit)
{
    QVBoxLayout *root = makeHeadedColumn(m_header, texts.twoStepTitle, m_description, texts.twoStepDescription);

    // A field handed in may have no parent or another one; from here on the view owns it.
    m_token->setParent(this);
    m_token->setPlaceholderText(texts.twoStepPlaceholder);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is read from the field's present font, before setFont replaces it: 10 points give
    // 13.
    mono.setPointSizeF(m_token->font().pointSizeF() * 1.3);
    m_token->setFont(mono);
    m_token->setFixedWidth(180);
    m_token->setAlignment(Qt::AlignCenter);
    if (texts.twoStepCodeLabel.isEmpty()) {
        root->addWidget(m_token, 0, Qt::AlignHCenter);
    } else {
        auto *form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        form->addRow(texts.twoStepCodeLabel, m_token);
        root->addLayout(form);
    }

    m_publish = makeButton(this);
    m_publish->setText(texts.twoStepPublish);
    m_progress = new BusyIndicator(this);
    m_cancel = makeButton(this);
    m_cancel->setText(texts.twoStepCancel);
    m_authenticate = makeButton(this, true);
    m_authenticate->setText(texts.twoStepAuthenticate);
    root->addLayout(makeButtonRow({m_publish, m_progress}, {m_cancel, m_authenticate}));

    // Without a controller the form is only laid out: no signals are connected and no cancel
    // handler is set, so cancelRequested answers false.
    if (!scene)
        return;
    // textEdited reports only the user's typing, not setText, so what refresh writes does not
    // return to the controller as an edit.
    connect(m_token, &QLineEdit::textEdited, scene, &TwoStepVerificationViewController::setTokenText);
    connect(m_authenticate, &QPushButton::clicked, scene, &TwoStepVerificationViewController::authenticateAction);
    connect(m_publish, &QPushButton::clicked, scene, &TwoStepVerificationViewController::publishOnetimeTokenAction);
    connect(m_cancel, &QPushButton::clicked, scene, &TwoStepVerificationViewController::cancelAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &TwoStepVerificationView::refresh);
    // The handler captures a QPointer copy. Once the controller is gone, a cancel does nothing,
    // though cancelRequested still answers true.
    setCancelHandler([bound = m_scene] {
        if (bound)
            bound->cancelAction();
    });
    // The signal reports later changes only, so the starting state has to be fetched here.
    refresh();
}

void TwoStepVerificationView::refresh()
{
    if (!m_scene)
        return;
    // setText moves the cursor to the end; skipping equal text keeps it in place while the user
    // types in the middle.
    if (m_token->text() != m_scene->tokenText())
        m_token->setText(m_scene->tokenText());
    m_token->setEnabled(m_scene->isTokenFieldEnabled());
    m_authenticate->setEnabled(m_scene->isAuthenticateEnabled());
    m_publish->setVisible(m_scene->isPublishVisible());
    m_publish->setEnabled(m_scene->isPublishEnabled());
    m_progress->setAnimating(m_scene->isProgressVisible());
}

QWidget *TwoStepVerificationView::initialFocusWidget() const
{
    return m_token;
}

} // namespace ferrow
