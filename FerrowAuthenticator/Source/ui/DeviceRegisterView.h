#pragma once

#include "authenticate/views/DeviceRegisterForm.h"

namespace ferrow::authenticator {

class DeviceRegisterViewController;

// The registration screen's widgets: the refusal in bold, then what registering means.
class DeviceRegisterView : public DeviceRegisterForm
{
    Q_OBJECT

public:
    explicit DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent = nullptr);
};

} // namespace ferrow::authenticator
