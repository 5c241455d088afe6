#include "DeviceRegisterView.h"

#include "authenticate/DeviceRegisterViewController.h"
#include "authenticate/views/BusyIndicator.h"
#include "localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(12);
    m_title = makeTitleLabel(this);
    m_message = makeMessageLabel(this);
    root->addWidget(m_title);
    root->addWidget(m_message);
    root->addSpacing(8);

    m_progress = new BusyIndicator(this);
    m_logout = makeButton(this);
    m_logout->setText(L10n::deviceRestrictionButtonLogout());
    m_submit = makeButton(this, true);
    m_submit->setText(L10n::deviceRestrictionDeviceRegisterButtonSubmit());
    root->addLayout(makeButtonRow({m_progress}, {m_logout, m_submit}));

    if (!scene)
        return;
    connect(m_submit, &QPushButton::clicked, scene, &DeviceRegisterViewController::submitAction);
    connect(m_logout, &QPushButton::clicked, scene, &DeviceRegisterViewController::logoutAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &DeviceRegisterView::refresh);
    refresh();
}

void DeviceRegisterView::refresh()
{
    if (!m_scene)
        return;
    m_title->setText(m_scene->titleText());
    m_message->setText(m_scene->messageText());
    m_submit->setVisible(m_scene->isSubmitVisible());
    m_submit->setEnabled(m_scene->isSubmitEnabled());
    m_logout->setEnabled(m_scene->isLogoutEnabled());
    m_progress->setAnimating(m_scene->isProgressVisible());
}

QWidget *DeviceRegisterView::initialFocusWidget() const
{
    return m_submit->isVisibleTo(this) ? m_submit : m_logout;
}

} // namespace ferrow
