/*
 * Answers static queries from a single host table kept for the whole process. Each query goes
 * through processTable, which builds the table on first need and reuses it until forgetTable
 * empties the slot.
 */
#include "AppConfigFile.h"

#include "support/HostTable.h"

#include "core/Log.h"

#include <QFileInfo>

FERROW_LOG_TAG("AppConfigFile");

namespace ferrow {

const char *const AppConfigFile::HostsFileVariable = "FERROW_HOSTS_FILE";

namespace {

std::optional<HostTable> &tableSlot()
{
    // Being local, the slot is made on first call, independent of static initialization order in
    // other files; being optional, it can be emptied and filled again.
    static std::optional<HostTable> table;
    return table;
}

HostTable &processTable()
{
    std::optional<HostTable> &table = tableSlot();
    if (!table)
        table.emplace(AppConfigFile::hostsFilePath());
    return *table;
}

} // namespace

QString AppConfigFile::hostsFilePath()
{
    const QString override = qEnvironmentVariable(HostsFileVariable);
    // A variable that is set but empty counts as unset. The ":/" prefix names a Qt resource, which
    // QFileInfo can test like a file.
    const QString path = override.isEmpty() ? QStringLiteral(":/ferrow/hosts.dat") : override;
    if (!QFileInfo::exists(path)) {
        TLOG_ERROR(QStringLiteral("hosts.dat does not exist."));
        log::flushAll();
        qFatal("[AppConfigFile] hosts.dat does not exist.");
    }
    return path;
}

std::optional<QJsonObject> AppConfigFile::loadJSON()
{
    return processTable().loadJSON();
}

std::optional<QString> AppConfigFile::resolvedHostname(const QString &hostname)
{
    return processTable().resolvedHostname(hostname);
}

std::optional<AppEnvironment> AppConfigFile::prepareAppEnvironment(const QString &hostname)
{
    return processTable().prepareAppEnvironment(hostname);
}

bool AppConfigFile::hasEnvironment(const QString &hostname)
{
    return processTable().hasEnvironment(hostname);
}

void AppConfigFile::forgetTable()
{
    // This ends the table that processTable's references point to, so none may be held across the
    // call.
    tableSlot().reset();
}

} // namespace ferrow
