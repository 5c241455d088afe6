#include "TwoStepVerificationView.h"

#include "authenticate/TwoStepVerificationViewController.h"
#include "authenticate/views/BusyIndicator.h"
#include "localization/L10n.h"

#include <QLineEdit>
#include <QPushButton>

namespace ferrow {

TwoStepVerificationView::TwoStepVerificationView(TwoStepVerificationViewController *scene, QWidget *parent)
    : TwoStepVerificationForm({L10n::twoFactorAuthTitle(), L10n::twoFactorAuthLabelDescrption(),
                               L10n::twoFactorAuthLabelCode(), L10n::twoFactorAuthTextfieldPlaceholder(),
                               L10n::twoFactorAuthButtonPublish(), L10n::twoFactorAuthButtonCancel(),
                               L10n::twoFactorAuthButtonAuthenticate()},
                              nullptr, parent)
    , m_scene(scene)
{
    if (!scene)
        return;
    connect(onetimeTokenField(), &QLineEdit::textEdited, scene, &TwoStepVerificationViewController::setTokenText);
    connect(authenticateButton(), &QPushButton::clicked, scene, &TwoStepVerificationViewController::authenticateAction);
    connect(publishOnetimeTokenButton(), &QPushButton::clicked, scene,
            &TwoStepVerificationViewController::publishOnetimeTokenAction);
    connect(cancelButton(), &QPushButton::clicked, scene, &TwoStepVerificationViewController::cancelAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &TwoStepVerificationView::refresh);
    refresh();
}

void TwoStepVerificationView::refresh()
{
    if (!m_scene)
        return;
    if (onetimeTokenField()->text() != m_scene->tokenText())
        onetimeTokenField()->setText(m_scene->tokenText());
    onetimeTokenField()->setEnabled(m_scene->isTokenFieldEnabled());
    authenticateButton()->setEnabled(m_scene->isAuthenticateEnabled());
    publishOnetimeTokenButton()->setVisible(m_scene->isPublishVisible());
    publishOnetimeTokenButton()->setEnabled(m_scene->isPublishEnabled());
    progressIndicator()->setAnimating(m_scene->isProgressVisible());
}

bool TwoStepVerificationView::cancelRequested()
{
    if (m_scene)
        m_scene->cancelAction();
    return true;
}

} // namespace ferrow
