#include "TwoStepVerificationView.h"

#include "authenticate/TwoStepVerificationViewController.h"
#include "authenticate/views/BusyIndicator.h"
#include "localization/L10n.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ferrow {

TwoStepVerificationView::TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(12);

    m_header = makeTitleLabel(this);
    m_header->setText(L10n::twoFactorAuthTitle());
    m_description = makeMessageLabel(this);
    m_description->setText(L10n::twoFactorAuthLabelDescrption());
    root->addWidget(m_header);
    root->addWidget(m_description);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_token = new QLineEdit(this);
    m_token->setPlaceholderText(L10n::twoFactorAuthTextfieldPlaceholder());
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(m_token->font().pointSizeF() * 1.3);
    m_token->setFont(mono);
    m_token->setFixedWidth(180);
    m_token->setAlignment(Qt::AlignCenter);
    form->addRow(L10n::twoFactorAuthLabelCode(), m_token);
    root->addLayout(form);

    m_publish = makeButton(this);
    m_publish->setText(L10n::twoFactorAuthButtonPublish());
    m_progress = new BusyIndicator(this);
    m_cancel = makeButton(this);
    m_cancel->setText(L10n::twoFactorAuthButtonCancel());
    m_authenticate = makeButton(this, true);
    m_authenticate->setText(L10n::twoFactorAuthButtonAuthenticate());
    root->addLayout(makeButtonRow({m_publish, m_progress}, {m_cancel, m_authenticate}));

    if (!scene)
        return;
    connect(m_token, &QLineEdit::textEdited, scene, &TwoStepVerificationViewController::setTokenText);
    connect(m_authenticate, &QPushButton::clicked, scene, &TwoStepVerificationViewController::authenticateAction);
    connect(m_publish, &QPushButton::clicked, scene, &TwoStepVerificationViewController::publishOnetimeTokenAction);
    connect(m_cancel, &QPushButton::clicked, scene, &TwoStepVerificationViewController::cancelAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &TwoStepVerificationView::refresh);
    refresh();
}

void TwoStepVerificationView::refresh()
{
    if (!m_scene)
        return;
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

bool TwoStepVerificationView::cancelRequested()
{
    if (m_scene)
        m_scene->cancelAction();
    return true;
}

} // namespace ferrow
