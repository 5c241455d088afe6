#pragma once

#include <QString>

#include <optional>

namespace ferrow {

// A large-file transfer link ("ferrow+vorta://<login>@<host>/<files|folders>/<id>?action=…").
// Here: its scheme and the action it names, which every preparatory and transfer context
// carries.
struct VORTAURL
{
    static const QString scheme; // "ferrow+vorta"

    enum class ActionType { download, upload };

    // "download" or "upload", compared exactly; none for any other text.
    static std::optional<ActionType> actionType(const QString &rawValue);
    static QString rawValue(ActionType type);
};

} // namespace ferrow
