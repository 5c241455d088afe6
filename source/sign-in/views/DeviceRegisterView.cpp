#include "DeviceRegisterView.h"

#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/SignInTexts.h"

namespace ferrow {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, const SignInTexts &texts, QWidget *parent)
    : DeviceRegisterForm({texts.registerTitle, texts.registerExplanation, texts.logout, texts.registerSubmit}, parent)
{
    if (!texts.registerExplanation.isEmpty()) {
        QFont emphasis = messageLabel()->font();
        emphasis.setBold(true);
        messageLabel()->setFont(emphasis);
    }
    bindScene(scene);
}

} // namespace ferrow
