#pragma once

#include "authenticate/views/DeviceRegisterForm.h"

namespace ferrow {

class DeviceRegisterViewController;
struct SignInTexts;

// The device registration's widgets: the refusal, in bold when an explanation of what
// registering means follows it.
class DeviceRegisterView : public DeviceRegisterForm
{
    Q_OBJECT

public:
    DeviceRegisterView(DeviceRegisterViewController *scene, const SignInTexts &texts, QWidget *parent = nullptr);
};

} // namespace ferrow
