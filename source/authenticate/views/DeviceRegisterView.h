#pragma once

#include "authenticate/views/DeviceRegisterForm.h"

namespace ferrow {

class DeviceRegisterViewController;

// The device registration's widgets.
class DeviceRegisterView : public DeviceRegisterForm
{
    Q_OBJECT

public:
    explicit DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent = nullptr);
};

} // namespace ferrow
