#pragma once

#include "core/Error.h"
#include "core/Result.h"

#include <QJsonValue>
#include <QString>


namespace ferrow {

// The running gateway's own version, from GET "/app".
struct VORTASDKCurrentInformation
{
    QString version;
    int build = 0;

    // Both members required; the decoding error otherwise.
    static Result<VORTASDKCurrentInformation, Error> decode(const QJsonValue &json);

    // version " build " build
    QString versionText() const;
    // "<VORTASDKCurrentInformation: " version " build " build " >"
    QString description() const;
};

} // namespace ferrow
