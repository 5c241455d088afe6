#pragma once

#include "authenticate/views/DeviceApprovalForm.h"

namespace ferrow {

class DeviceAuthStateCheckerViewController;
struct SignInTexts;

// The approval wait's widgets.
class DeviceAuthStateCheckerView : public DeviceApprovalForm
{
    Q_OBJECT

public:
    DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene, const SignInTexts &texts,
                               QWidget *parent = nullptr);
};

} // namespace ferrow
