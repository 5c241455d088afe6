#include "DeviceAuthStateCheckerView.h"

#include "authenticate/DeviceAuthStateCheckerViewController.h"
#include "authenticate/views/BusyIndicator.h"
#include "localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

DeviceAuthStateCheckerView::DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(12);
    m_title = makeTitleLabel(this);
    m_title->setText(L10n::deviceRestrictionAuthStateCheckerLabelTitle());
    m_message = makeMessageLabel(this);
    m_message->setText(L10n::deviceRestrictionAuthStateCheckerLabelMessage());
    root->addWidget(m_title);
    root->addWidget(m_message);

    // The progress line sits on its own row so that its text never has to share the width
    // with the button.
    auto *progressRow = new QHBoxLayout;
    progressRow->setSpacing(8);
    m_progress = new BusyIndicator(this);
    m_progressLabel = new QLabel(L10n::deviceRestrictionAuthStateCheckerLabelLoading(), this);
    m_progressLabel->setTextFormat(Qt::PlainText);
    QSizePolicy keepPlace = m_progressLabel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_progressLabel->setSizePolicy(keepPlace);
    progressRow->addWidget(m_progress);
    progressRow->addWidget(m_progressLabel, 1);
    root->addLayout(progressRow);

    m_logout = makeButton(this);
    m_logout->setText(L10n::deviceRestrictionButtonLogout());
    root->addLayout(makeButtonRow({}, {m_logout}));

    if (!scene)
        return;
    connect(m_logout, &QPushButton::clicked, scene, &DeviceAuthStateCheckerViewController::logoutAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &DeviceAuthStateCheckerView::refresh);
    refresh();
}

void DeviceAuthStateCheckerView::refresh()
{
    if (!m_scene)
        return;
    const bool running = m_scene->isProgressVisible();
    m_progressLabel->setVisible(running);
    m_progress->setAnimating(running);
    m_logout->setEnabled(m_scene->isLogoutEnabled());
}

QWidget *DeviceAuthStateCheckerView::initialFocusWidget() const
{
    return m_logout;
}

} // namespace ferrow
