#pragma once

#include <QString>

// User-default keys that more than one part of the program reads or writes.
namespace ferrow::DefaultsKey {

#define FERROW_DEFAULTS_KEY(function, text)                \
    inline const QString &function()                       \
    {                                                      \
        static const QString key = QStringLiteral(text);   \
        return key;                                        \
    }

// Standard defaults.
FERROW_DEFAULTS_KEY(lastHostname, "LastHostname") // string: the host of the last environment built
FERROW_DEFAULTS_KEY(username, "MCSUsername")      // data: the remembered login, enciphered
FERROW_DEFAULTS_KEY(vortaForceTcp, "VORTAForceTCP") // bool: the VORTA tab's check box
FERROW_DEFAULTS_KEY(enableSync, "enablesync")     // bool: the sync application feature
// Shared defaults of the Finder bridge's application group (read by the file-manager extension
// while the program is not running).
FERROW_DEFAULTS_KEY(isVortaEnabled, "IsVORTAEnabled")
FERROW_DEFAULTS_KEY(isUploadEnabled, "IsUploadEnabled")

#undef FERROW_DEFAULTS_KEY

} // namespace ferrow::DefaultsKey
