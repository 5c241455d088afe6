/*
 * Keeps the forced-TCP setting in step between the user defaults and forceTCPStream. The
 * constructor fills the relay from the stored value, and changeForceTCP() writes the store first
 * and then the relay.
 */
#include "preferences/VORTAPreferencesViewModel.h"

#include "support/DefaultsKey.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

FERROW_LOG_TAG("VORTAPreferencesViewModel");

namespace ferrow {

VORTAPreferencesViewModel::VORTAPreferencesViewModel()
    : VORTAPreferencesViewModel(UserDefaults::standard())
{
}

VORTAPreferencesViewModel::VORTAPreferencesViewModel(UserDefaults &defaults)
    : m_defaults(defaults)
{
    forceTCPStream.accept(m_defaults.boolForKey(DefaultsKey::vortaForceTcp()));
}

void VORTAPreferencesViewModel::changeForceTCP(bool forceTCP)
{
    TLOG_DEBUG(QStringLiteral("changeForceTCP: ")
              + (forceTCP ? QStringLiteral("true") : QStringLiteral("false")));
    m_defaults.setBool(DefaultsKey::vortaForceTcp(), forceTCP);
    m_defaults.synchronize();
    // Comes last, so an observer that reads the defaults in response already finds the new value.
    forceTCPStream.accept(forceTCP);
}

} // namespace ferrow
