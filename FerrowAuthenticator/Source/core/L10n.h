#pragma once

#include "support/localization/LocalizedStringTable.h"

#include <QString>
#include <QStringList>

#include <optional>

// FerrowAuthenticator's user-visible texts: one accessor per key of its own "Localizable" table
// (English and Japanese, chosen by the user's language at the first use).
//
// Each text is looked up once, at its first use (under a one-time guard of its own), and kept for
// the run. A key the table lacks shows the key itself. Every text passes through the formatter
// without arguments, so "%%" shows as "%".
namespace ferrow::authenticator::L10n {

#define FERROW_AUTHENTICATOR_L10N(name, key) QString name();
#include "L10nKeys.def"
#undef FERROW_AUTHENTICATOR_L10N

// The keys of every accessor, in table order.
QStringList keys();

// The program's table of the user's language, loaded on first use. A missing table is a
// packaging error and stops the program.
const LocalizedStringTable &table();
// The table of a language ("en", "ja"); none when the program carries none.
std::optional<LocalizedStringTable> load(const QString &language);

// The text of any key in the program's table, made as the accessors make theirs (not kept).
QString text(const QString &key);
// The same over a given table.
QString text(const LocalizedStringTable &table, const QString &key);

} // namespace ferrow::authenticator::L10n
