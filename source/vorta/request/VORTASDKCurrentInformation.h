#pragma once

#include "core/Error.h"

#include <QJsonValue>
#include <QString>

#include <variant>

namespace ferrow {

// The running gateway's own version, from GET "/app".
struct VORTASDKCurrentInformation
{
    QString version;
    int build = 0;

    // Both members required; the decoding error otherwise.
    static std::variant<VORTASDKCurrentInformation, Error> decode(const QJsonValue &json);

    // version " build " build
    QString versionText() const;
    // "<VORTASDKCurrentInformation: " version " build " build " >"
    QString description() const;
};

} // namespace ferrow
