#include "AppConfigFile.h"

#include "support/AppConfigFile.h"

namespace ferrow::authenticator {

namespace {

std::shared_ptr<HostTable> &tableSlot()
{
    static std::shared_ptr<HostTable> table;
    return table;
}

} // namespace

HostTable &AppConfigFile::hostTable()
{
    auto &table = tableSlot();
    if (!table)
        table = std::make_shared<HostTable>(ferrow::AppConfigFile::hostsFilePath());
    return *table;
}

void AppConfigFile::setHostTable(std::shared_ptr<HostTable> table)
{
    tableSlot() = std::move(table);
}

std::optional<QString> AppConfigFile::resolveHostname(const QString &hostname)
{
    return hostTable().resolvedHostname(hostname);
}

std::optional<AppEnvironment> AppConfigFile::prepareAppEnvironment(const QString &hostname)
{
    const auto entry = hostTable().environmentEntry(hostname);
    if (!entry)
        return std::nullopt;
    return AppEnvironment(APIClientSettings(*entry));
}

} // namespace ferrow::authenticator
