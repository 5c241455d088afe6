#include "AuthURLView.h"

#include "AuthURLViewController.h"
#include "L10n.h"

#include "sign-in/ui/BusyIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ferrow::authenticator {

AuthURLView::AuthURLView(AuthURLViewController *scene, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 22, 24, 16);
    root->setSpacing(12);

    m_description = makeMessageLabel(this);
    m_description->setText(L10n::deviceRestrictionAuthUrlLabelMain() + L10n::deviceRestrictionAuthUrlLabelSub());
    m_supplementary = makeMessageLabel(this);
    m_supplementary->setText(L10n::deviceRestrictionAuthUrlLabelAttention());
    QFont small = m_supplementary->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_supplementary->setFont(small);
    for (QLabel *label : {m_description, m_supplementary}) {
        // The labels keep their room while hidden, so the window does not jump when they show.
        QSizePolicy policy = label->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
        root->addWidget(label);
    }

    m_failure = makeMessageLabel(this);
    root->addWidget(m_failure);

    auto *progressRow = new QHBoxLayout;
    m_progress = new BusyIndicator(this);
    progressRow->addStretch();
    progressRow->addWidget(m_progress);
    progressRow->addStretch();
    root->addLayout(progressRow);

    m_copy = makeButton(this);
    m_copy->setText(L10n::deviceRestrictionAuthUrlButtonCopy());
    m_open = makeButton(this, true);
    m_open->setText(L10n::deviceRestrictionAuthUrlButtonOpen());
    for (QPushButton *button : {m_copy, m_open}) {
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
    }
    m_logout = makeButton(this);
    m_logout->setText(L10n::deviceRestrictionButtonLogout());
    m_retry = makeButton(this, true);
    m_retry->setText(L10n::deviceRestrictionAuthUrlButtonRetry());
    root->addLayout(makeButtonRow({m_logout}, {m_copy, m_open, m_retry}));

    if (!scene)
        return;
    connect(m_copy, &QPushButton::clicked, scene, &AuthURLViewController::copyAction);
    connect(m_open, &QPushButton::clicked, scene, &AuthURLViewController::openAction);
    connect(m_retry, &QPushButton::clicked, scene, &AuthURLViewController::retryAction);
    connect(m_logout, &QPushButton::clicked, scene, &AuthURLViewController::logoutAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &AuthURLView::refresh);
    refresh();
}

void AuthURLView::refresh()
{
    if (!m_scene)
        return;
    const bool visible = m_scene->areControlsVisible();
    for (QWidget *control : {static_cast<QWidget *>(m_description), static_cast<QWidget *>(m_supplementary),
                             static_cast<QWidget *>(m_copy), static_cast<QWidget *>(m_open)}) {
        control->setVisible(visible);
    }
    m_progress->setAnimating(m_scene->isProgressVisible());
    const bool failed = m_scene->isFailureVisible();
    m_failure->setText(m_scene->failureText());
    for (QWidget *control : {static_cast<QWidget *>(m_failure), static_cast<QWidget *>(m_retry),
                             static_cast<QWidget *>(m_logout)}) {
        control->setVisible(failed);
    }
    if (failed && isVisible())
        m_retry->setFocus();
}

QWidget *AuthURLView::initialFocusWidget() const
{
    if (m_retry->isVisibleTo(this))
        return m_retry;
    return m_open->isVisibleTo(this) ? m_open : nullptr;
}

} // namespace ferrow::authenticator
