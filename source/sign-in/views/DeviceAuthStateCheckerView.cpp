#include "DeviceAuthStateCheckerView.h"

#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/SignInTexts.h"

namespace ferrow {

DeviceAuthStateCheckerView::DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene,
                                                       const SignInTexts &texts, QWidget *parent)
    : DeviceApprovalForm({texts.approvalTitle, texts.approvalMessage, texts.approvalLoading, texts.logout}, parent)
{
    bindScene(scene);
}

} // namespace ferrow
