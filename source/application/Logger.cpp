/*
 * Starts the program's logging and then writes a banner with the macOS and program versions,
 * ending the run when either version string is empty.
 */
#include "Logger.h"

#include "support/AppInfo.h"

#include "core/Log.h"
#include "core/LogDestinations.h"

namespace ferrow {

void Logger::startUp()
{
    log::startUpLogging(QStringLiteral("FerrowOSX"));

    LOG_INFO(log::logBannerRule());
    LOG_INFO(QStringLiteral("macOS: ") + log::operatingSystemVersionText());
    const QString shortVersion = appShortVersion();
    const QString buildVersion = appBuildVersion();
    // The error is logged before qFatal, because qFatal ends the process and nothing after it
    // runs.
    if (shortVersion.isEmpty() || buildVersion.isEmpty()) {
        const QString fatal = QStringLiteral("[Logger] CFBundleShortVersionString or CFBundleVersion is nil");
        LOG_ERROR(fatal);
        qFatal("%s", qPrintable(fatal));
    }
    LOG_INFO(QStringLiteral("FERROW macOS: %1 (%2)").arg(shortVersion, buildVersion));
    LOG_DEBUG(QStringLiteral("DEBUG build version"));
    LOG_INFO(log::logBannerRule());
}

} // namespace ferrow
