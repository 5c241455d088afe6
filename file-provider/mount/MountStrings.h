#pragma once

#include <QString>

namespace ferrow::provider {

// The mount's texts for the user (its notices), from the file provider's own "Localizable"
// table in the desktop's language: Japanese where the first of the user's languages is, else
// English. The language is read at each call (QLocale's default, which follows the system's),
// so a change of it takes effect at the next notice. Thread-safe.
class MountStrings
{
public:
    MountStrings() = delete;

    // The text of `key`; the key itself when the table has none.
    static QString text(const QString &key);
};

} // namespace ferrow::provider
