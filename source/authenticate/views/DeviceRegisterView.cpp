#include "DeviceRegisterView.h"

#include "authenticate/DeviceRegisterViewController.h"
#include "localization/L10n.h"

namespace ferrow {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent)
    : DeviceRegisterForm({L10n::deviceRestrictionDeviceRegisterLabelTitle(), QString(),
                          L10n::deviceRestrictionButtonLogout(), L10n::deviceRestrictionDeviceRegisterButtonSubmit()},
                         parent)
{
    bindScene(scene);
}

} // namespace ferrow
