#pragma once

#include <QString>

namespace ferrow {

// Gives the SDK client the stored device secret of a login on a host, with this machine's
// device uuid, so that every later request carries the device headers. Answers false, and
// leaves whatever the client held, when no secret is stored or the uuid cannot be read.
bool installStoredDeviceSecret(const QString &login, const QString &hostname);

} // namespace ferrow
