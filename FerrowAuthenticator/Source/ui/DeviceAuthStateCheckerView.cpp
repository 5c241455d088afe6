#include "DeviceAuthStateCheckerView.h"

#include "DeviceAuthStateCheckerViewController.h"
#include "L10n.h"

namespace ferrow::authenticator {

DeviceAuthStateCheckerView::DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, QWidget *parent)
    : DeviceApprovalForm({L10n::deviceRestrictionAuthStateCheckerLabelTitle(),
                          L10n::deviceRestrictionAuthStateCheckerLabelMessage(),
                          L10n::deviceRestrictionAuthStateCheckerLabelLoading(), L10n::deviceRestrictionButtonLogout()},
                         parent)
{
    bindScene(scene);
}

} // namespace ferrow::authenticator
