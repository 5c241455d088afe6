#pragma once

#include "authenticate/views/DeviceRegisterForm.h"

#include <QPointer>

namespace ferrow::authenticator {

class DeviceRegisterViewController;

// The registration screen's widgets.
class DeviceRegisterView : public DeviceRegisterForm
{
    Q_OBJECT

public:
    explicit DeviceRegisterView(DeviceRegisterViewController *scene, QWidget *parent = nullptr);

private:
    void refresh();

    QPointer<DeviceRegisterViewController> m_scene;
};

} // namespace ferrow::authenticator
