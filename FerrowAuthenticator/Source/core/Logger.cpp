#include "Logger.h"

#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/Paths.h"

namespace ferrow::authenticator {

const QString Logger::programName = QStringLiteral("FerrowAuthenticator");

QString Logger::logFolder()
{
    return Paths::logsDirectory(programName);
}

Logger::Started Logger::startUp()
{
    return startUp(logFolder(), BundleInfo::main());
}

Logger::Started Logger::startUp(const QString &folder, const BundleInfo &bundle)
{
    Started started;
    started.consoleLogger = std::make_shared<log::ConsoleLogger>();
    started.consoleLogger->setLogFormatter(log::LogFormatter());
    log::addLogger(started.consoleLogger, log::LevelInfo);

    log::LogFiles files(folder, programName);
    files.setMaximumNumberOfLogFiles(log::LogFiles::DefaultMaximumNumberOfLogFiles);
    auto fileLogger = std::make_shared<log::FileLogger>(std::move(files));
    fileLogger->setLogFormatter(log::LogFormatter());
    // A folder that cannot be written leaves the console alone; the banner still goes out.
    if (fileLogger->isOpen()) {
        log::addLogger(fileLogger, log::LevelInfo);
        started.fileLogger = std::move(fileLogger);
    }

    log::installQtMessageHandler();
    log::setAsynchronousLogging(true);
    writeBanner(bundle);
    return started;
}

void Logger::writeBanner(const BundleInfo &bundle)
{
    LOG_INFO(QString());
    LOG_INFO(log::logBannerRule());
    LOG_INFO(QStringLiteral("macOS: ") + log::operatingSystemVersionText());
    if (bundle.shortVersion.isEmpty() || bundle.version.isEmpty()) {
        const QString fatal = QStringLiteral("[Logger] CFBundleShortVersionString or CFBundleVersion is nil");
        LOG_ERROR(fatal);
        log::flushAll();
        qFatal("%s", qPrintable(fatal));
    }
    LOG_INFO(QStringLiteral("FERROW Authenticator: %1 (%2)").arg(bundle.shortVersion, bundle.version));
    LOG_DEBUG(QStringLiteral("DEBUG Build Version"));
    LOG_INFO(log::logBannerRule());
}

} // namespace ferrow::authenticator
