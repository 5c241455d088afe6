#pragma once

namespace ferrow {

// The states of a device registration screen, shared by the sign-in windows of FerrowOSX and
// FerrowAuthenticator.
enum class DeviceRegisterState { initial, noDeviceHasBeenRegistered, waitingForApprove, sending };

// What the registration screen's controls look like in each state:
//
//   state                      submit            sign out   progress
//   initial                    unchanged         unchanged  unchanged
//   noDeviceHasBeenRegistered  shown, enabled    enabled    hidden
//   waitingForApprove          hidden            enabled    hidden
//   sending                    disabled          disabled   shown
struct DeviceRegisterControls
{
    bool submitVisible = false;
    bool submitEnabled = true;
    bool logoutEnabled = true;
    bool progressVisible = false;

    void apply(DeviceRegisterState state)
    {
        switch (state) {
        case DeviceRegisterState::initial:
            break;
        case DeviceRegisterState::noDeviceHasBeenRegistered:
            submitVisible = true;
            submitEnabled = true;
            logoutEnabled = true;
            progressVisible = false;
            break;
        case DeviceRegisterState::waitingForApprove:
            submitVisible = false;
            logoutEnabled = true;
            progressVisible = false;
            break;
        case DeviceRegisterState::sending:
            submitEnabled = false;
            logoutEnabled = false;
            progressVisible = true;
            break;
        }
    }
};

} // namespace ferrow
