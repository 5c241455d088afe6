#pragma once

#include "support/utility/BehaviorRelay.h"

namespace ferrow {

class UserDefaults;

// The large-file tab's one setting: forced TCP for large-file transfers ("VORTAForceTCP").
class VORTAPreferencesViewModel
{
public:
    VORTAPreferencesViewModel();
    explicit VORTAPreferencesViewModel(UserDefaults &defaults);

    BehaviorRelay<bool> forceTCPStream{false};

    void changeForceTCP(bool forceTCP);

private:
    UserDefaults &m_defaults;
};

} // namespace ferrow
