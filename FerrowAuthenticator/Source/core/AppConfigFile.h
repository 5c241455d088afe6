#pragma once

#include "AppEnvironment.h"

#include "support/HostTable.h"

#include <QString>

#include <memory>
#include <optional>

namespace ferrow::authenticator {

// The helper's view of the host table the main program ships ("hosts.dat", the same file, key
// and format): resolving the host of an incoming URL and making its environment. One table per
// process, read at its first use. Main thread only.
class AppConfigFile
{
public:
    AppConfigFile() = delete;

    // The process's table: the main program's (its FERROW_HOSTS_FILE override included) unless
    // setHostTable() installed another.
    static HostTable &hostTable();
    static void setHostTable(std::shared_ptr<HostTable> table);

    // The host itself when the table has it, else its alias target (not looked up further),
    // else none. Exact comparison. A table that cannot be loaded stops the program.
    static std::optional<QString> resolveHostname(const QString &hostname);
    // The environment of a host named exactly as in the table; none, with an error line, when
    // the table has no entry for it. An entry without the four client settings stops the
    // program (a damaged installation).
    static std::optional<AppEnvironment> prepareAppEnvironment(const QString &hostname);
};

} // namespace ferrow::authenticator
