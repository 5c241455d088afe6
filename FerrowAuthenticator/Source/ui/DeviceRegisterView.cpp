#include "DeviceRegisterView.h"

#include "DeviceRegisterViewController.h"
#include "L10n.h"

namespace ferrow::authenticator {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent)
    : DeviceRegisterForm({L10n::deviceRestrictionDeviceRegisterLabelTitle(),
                          L10n::deviceRestrictionDeviceRegisterLabelMessage(), L10n::deviceRestrictionButtonLogout(),
                          L10n::deviceRestrictionDeviceRegisterButtonSubmit()},
                         parent)
{
    QFont emphasis = messageLabel()->font();
    emphasis.setBold(true);
    messageLabel()->setFont(emphasis);
    bindScene(scene);
}

} // namespace ferrow::authenticator
