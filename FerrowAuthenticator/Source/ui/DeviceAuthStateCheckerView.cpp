#include "DeviceAuthStateCheckerView.h"

#include "DeviceAuthStateCheckerViewController.h"
#include "L10n.h"

#include <QPushButton>

namespace ferrow::authenticator {

DeviceAuthStateCheckerView::DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, QWidget *parent)
    : DeviceApprovalForm({L10n::deviceRestrictionAuthStateCheckerLabelTitle(),
                          L10n::deviceRestrictionAuthStateCheckerLabelMessage(),
                          L10n::deviceRestrictionAuthStateCheckerLabelLoading(), L10n::deviceRestrictionButtonLogout()},
                         parent)
    , m_scene(scene)
{
    if (!scene)
        return;
    connect(logoutButton(), &QPushButton::clicked, scene, &DeviceAuthStateCheckerViewController::logoutAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &DeviceAuthStateCheckerView::refresh);
    refresh();
}

void DeviceAuthStateCheckerView::refresh()
{
    if (!m_scene)
        return;
    setRunning(m_scene->isProgressVisible());
    logoutButton()->setEnabled(m_scene->isLogoutEnabled());
}

} // namespace ferrow::authenticator
