#pragma once

#include "BundleInfo.h"

#include "core/LogDestinations.h"

#include <QString>

#include <memory>

namespace ferrow::authenticator {

// FerrowAuthenticator's logging: the console and seven daily files in
// "$XDG_STATE_HOME/FerrowAuthenticator/Logs/", both taking error, warning and info lines.
class Logger
{
public:
    static const QString programName; // "FerrowAuthenticator"

    // The folder of the log files; the status menu's "Open log" opens it.
    static QString logFolder();

    struct Started
    {
        std::shared_ptr<log::ConsoleLogger> consoleLogger;
        std::shared_ptr<log::FileLogger> fileLogger; // none when the folder cannot be written
    };

    // Installs both loggers at the info level and writes the start banner. Called once, first
    // thing in the run. A bundle without versions is a damaged installation and stops the
    // program after the banner's first lines.
    static Started startUp();
    static Started startUp(const QString &folder, const BundleInfo &bundle);

    // The banner: an empty line, a rule of 61 asterisks, the operating system, the program with
    // its versions (and, at debug level only, "DEBUG Build Version"), the rule again.
    static void writeBanner(const BundleInfo &bundle);
};

} // namespace ferrow::authenticator
