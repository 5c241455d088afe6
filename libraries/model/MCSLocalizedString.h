#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The accessor of the main string table. The program installs its table at start-up; until
// then (and in tests) a small built-in English table answers the keys the model itself uses.
class MCSLocalizedString
{
public:
    using Table = std::function<std::optional<QString>(const QString &key)>;

    // The key's text; the key itself when the table has none, so a missing text shows which.
    static QString localizedStringWithKey(const QString &key);
    // The key's text used as a format: each "%@" takes the next argument, in one pass (an
    // argument that itself holds "%@" is not scanned again).
    static QString localizedFormat(const QString &key, const QStringList &arguments);

    // Replaces the table; an empty function restores the built-in one.
    static void setTable(Table table);
};
