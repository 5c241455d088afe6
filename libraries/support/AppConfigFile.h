#pragma once

#include "support/AppEnvironment.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ferrow {

// The program's host table, "hosts.dat", shipped enciphered with the program. Static
// operations over one process-wide table (see HostTable), which is deciphered at most once per
// run. Main thread only.
class AppConfigFile
{
public:
    // Environment variable naming a host table to use in place of the built-in one (a
    // deployment's own table, or a development service on another port).
    static const char *const HostsFileVariable;

    // Path of the host table: $FERROW_HOSTS_FILE, else the program's built-in resource. A
    // missing table is a packaging error and stops the program.
    static QString hostsFilePath();

    static std::optional<QJsonObject> loadJSON();
    static std::optional<QString> resolvedHostname(const QString &hostname);
    static std::optional<AppEnvironment> prepareAppEnvironment(const QString &hostname);
    static bool hasEnvironment(const QString &hostname);

    // Forgets the table read so far, as a new run starts without it: the next use reads the file that
    // hostsFilePath() names then. Environments already made are not touched.
    static void forgetTable();
};

} // namespace ferrow
