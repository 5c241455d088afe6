#pragma once

#include <QString>

namespace ferrow::provider {

// The text of `key` in the mount's texts for the user (its notices): the file provider's own
// "Localizable" table (strings/) in the desktop's language, Japanese where the first of the
// user's languages is, else English; the key itself when the table has none. The language is
// read at each call (QLocale's default, which follows the system's), so a change of it takes
// effect at the next notice. Thread-safe.
QString mountText(const QString &key);

} // namespace ferrow::provider
