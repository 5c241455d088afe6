#pragma once

#include "authenticate/views/DeviceApprovalForm.h"

namespace ferrow::authenticator {

class DeviceAuthStateCheckerViewController;

// The approval-polling screen's widgets.
class DeviceAuthStateCheckerView : public DeviceApprovalForm
{
    Q_OBJECT

public:
    explicit DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, QWidget *parent = nullptr);
};

} // namespace ferrow::authenticator
