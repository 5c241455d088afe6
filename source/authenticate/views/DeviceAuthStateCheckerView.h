#pragma once

#include "authenticate/views/DeviceApprovalForm.h"

namespace ferrow {

class DeviceAuthStateCheckerViewController;

// The approval wait's widgets.
class DeviceAuthStateCheckerView : public DeviceApprovalForm
{
    Q_OBJECT

public:
    explicit DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, QWidget *parent = nullptr);
};

} // namespace ferrow
