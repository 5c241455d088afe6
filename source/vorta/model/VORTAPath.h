#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace ferrow {

// A file's place on the large-file side: the gateway-side `path` and the file's `name`.
struct VORTAPath
{
    QString path;
    QString name;

    // A JSON object whose "path" and "name" are both texts; none for anything else.
    static std::optional<VORTAPath> decode(const QJsonValue &json);

    friend bool operator==(const VORTAPath &, const VORTAPath &) = default;
};

} // namespace ferrow
