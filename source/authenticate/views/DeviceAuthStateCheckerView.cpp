#include "DeviceAuthStateCheckerView.h"

#include "authenticate/DeviceAuthStateCheckerViewController.h"
#include "localization/L10n.h"

namespace ferrow {

DeviceAuthStateCheckerView::DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, QWidget *parent)
    : DeviceApprovalForm({L10n::deviceRestrictionAuthStateCheckerLabelTitle(),
                          L10n::deviceRestrictionAuthStateCheckerLabelMessage(),
                          L10n::deviceRestrictionAuthStateCheckerLabelLoading(), L10n::deviceRestrictionButtonLogout()},
                         parent)
{
    bindScene(scene);
}

} // namespace ferrow
