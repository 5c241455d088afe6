#include "DeviceRegisterView.h"

#include "DeviceRegisterViewController.h"
#include "L10n.h"

#include "authenticate/views/BusyIndicator.h"

#include <QLabel>
#include <QPushButton>

namespace ferrow::authenticator {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent)
    : DeviceRegisterForm({L10n::deviceRestrictionDeviceRegisterLabelTitle(),
                          L10n::deviceRestrictionDeviceRegisterLabelMessage(), L10n::deviceRestrictionButtonLogout(),
                          L10n::deviceRestrictionDeviceRegisterButtonSubmit()},
                         parent)
    , m_scene(scene)
{
    QFont emphasis = messageLabel()->font();
    emphasis.setBold(true);
    messageLabel()->setFont(emphasis);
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
    messageLabel()->setText(m_scene->messageText());
    submitButton()->setVisible(m_scene->isSubmitVisible());
    submitButton()->setEnabled(m_scene->isSubmitEnabled());
    logoutButton()->setEnabled(m_scene->isLogoutEnabled());
    progressIndicator()->setAnimating(m_scene->isProgressVisible());
}

} // namespace ferrow::authenticator
