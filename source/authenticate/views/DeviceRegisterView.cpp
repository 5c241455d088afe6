#include "DeviceRegisterView.h"

#include "authenticate/DeviceRegisterViewController.h"
#include "authenticate/views/BusyIndicator.h"
#include "localization/L10n.h"

#include <QLabel>
#include <QPushButton>

namespace ferrow {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent)
    : DeviceRegisterForm({QString(), QString(), L10n::deviceRestrictionButtonLogout(),
                          L10n::deviceRestrictionDeviceRegisterButtonSubmit()},
                         parent)
    , m_scene(scene)
{
    if (!scene)
        return;
    connect(submitButton(), &QPushButton::clicked, scene, &DeviceRegisterViewController::submitAction);
    connect(logoutButton(), &QPushButton::clicked, scene, &DeviceRegisterViewController::logoutAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &DeviceRegisterView::refresh);
    refresh();
}

void DeviceRegisterView::refresh()
{
    if (!m_scene)
        return;
    titleLabel()->setText(m_scene->titleText());
    messageLabel()->setText(m_scene->messageText());
    submitButton()->setVisible(m_scene->isSubmitVisible());
    submitButton()->setEnabled(m_scene->isSubmitEnabled());
    logoutButton()->setEnabled(m_scene->isLogoutEnabled());
    progressIndicator()->setAnimating(m_scene->isProgressVisible());
}

} // namespace ferrow
