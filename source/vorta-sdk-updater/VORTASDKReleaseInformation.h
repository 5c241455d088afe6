#pragma once

#include "core/Error.h"
#include "core/Result.h"

#include <QJsonValue>
#include <QString>


namespace ferrow {

// The latest published gateway release, as the service's release-information file describes it.
struct VORTASDKReleaseInformation
{
    QString version;
    int build = 0; // the only value compared
    QString summary;

    // The file's JSON: an object with a text "version", an integer "build" and a text "summary"
    // (other members ignored). The decoding error otherwise, also for a value that is no object.
    static Result<VORTASDKReleaseInformation, Error> decode(const QJsonValue &json);

    // "<VORTASDKReleaseInformation: " version " build " build " | " summary ") >"
    QString description() const;
    // version " build " build
    QString versionText() const;
    // version " build " build " | " summary
    QString notificationText() const;
};

} // namespace ferrow
