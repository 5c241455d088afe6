/*
 * Turns string-table keys into finished display texts. The accessors are generated by including
 * L10nKeys.def with macros that expand each entry into a function, and those functions all end in
 * the file-local two-argument text(), which looks the key up and runs the result through
 * StringFormatter. The same list is then included a second time with other macro bodies to build
 * the catalog, so accessors and catalog cannot drift apart.
 */
#include "L10n.h"

#include "support/localization/LocalizedStringTable.h"

#include "core/Log.h"

#include <algorithm>

FERROW_LOG_TAG("L10n");

namespace ferrow::L10n {

namespace {

// Falls back to the key itself on either failure, so callers get something to show and need no
// error path.
QString text(const QString &key, const QList<FormatArgument> &arguments)
{
    // A text with plural forms takes the form of its first whole-number argument.
    const auto count = std::find_if(arguments.begin(), arguments.end(),
                                    [](const FormatArgument &argument) { return argument.kind == FormatArgument::Kind::Integer; });
    const LocalizedStringTable &table = LocalizedStringTable::main();
    // Only the Integer kind selects a plural form. With a text argument followed by the integer 3,
    // the lookup gets 3; a lone Number argument, even 2.0, takes the plain lookup.
    const QString pattern = count != arguments.end() ? table.text(key, count->integer) : table.text(key);
    // An absent key comes back from the table unchanged. It must leave before the formatter, which
    // would read a percent sign in the key as a placeholder.
    if (pattern == key)
        return key;
    const auto formatted = StringFormatter::format(pattern, arguments);
    if (!formatted) {
        TLOG_ERROR(QStringLiteral("The text of \"%1\" does not match its arguments.").arg(key));
        return key;
    }
    return *formatted;
}

} // namespace

QString text(const QString &key)
{
    // The empty list selects the file-local overload and the plain lookup. Nothing is cached here,
    // so each call consults the table again.
    return text(key, {});
}

// Argument kinds: the parameter type of the accessor, how it becomes an argument, its kind.
#define FERROW_L10N_PARAM_Text const QVariant &
// The kind is pasted onto these prefixes, so an entry must spell it as the bare word Text, Integer
// or Number. A new kind needs a PARAM, an ARG and a KIND macro.
#define FERROW_L10N_PARAM_Integer qint64
#define FERROW_L10N_PARAM_Number double
#define FERROW_L10N_ARG_Text FormatArgument::fromValue
#define FERROW_L10N_ARG_Integer FormatArgument::fromInteger
#define FERROW_L10N_ARG_Number FormatArgument::fromNumber
#define FERROW_L10N_KIND_Text FormatArgument::Kind::Text
#define FERROW_L10N_KIND_Integer FormatArgument::Kind::Integer
#define FERROW_L10N_KIND_Number FormatArgument::Kind::Number

// Constant texts are looked up once, each under the one-time guard of its own static.
#define FERROW_L10N_TEXT(name, key)                                       \
    QString name()                                                        \
    {                                                                     \
        static const QString value = text(QStringLiteral(key), {});       \
        return value;                                                     \
    }
#define FERROW_L10N_FORMAT1(name, key, k1)                                \
    QString name(FERROW_L10N_PARAM_##k1 arg1)                             \
    {                                                                     \
        return text(QStringLiteral(key), {FERROW_L10N_ARG_##k1(arg1)});   \
    }
// With kinds Text and Integer this yields name(const QVariant &arg1, qint64 arg2), passing
// fromValue(arg1) and fromInteger(arg2) in that order.
#define FERROW_L10N_FORMAT2(name, key, k1, k2)                                                         \
    QString name(FERROW_L10N_PARAM_##k1 arg1, FERROW_L10N_PARAM_##k2 arg2)                             \
    {                                                                                                  \
        return text(QStringLiteral(key), {FERROW_L10N_ARG_##k1(arg1), FERROW_L10N_ARG_##k2(arg2)});    \
    }
#define FERROW_L10N_FORMAT3(name, key, k1, k2, k3)                                                     \
    QString name(FERROW_L10N_PARAM_##k1 arg1, FERROW_L10N_PARAM_##k2 arg2, FERROW_L10N_PARAM_##k3 arg3) \
    {                                                                                                  \
        return text(QStringLiteral(key),                                                               \
                     {FERROW_L10N_ARG_##k1(arg1), FERROW_L10N_ARG_##k2(arg2), FERROW_L10N_ARG_##k3(arg3)}); \
    }
// Entries of these two forms produce no accessor; they expand to nothing here and appear only in
// the catalog below.
#define FERROW_L10N_KEY(key)
#define FERROW_L10N_KEY2(key, k1, k2)
// Every accessor defined here must match a declaration of L10n.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-declarations"
#include "support/localization/L10nKeys.def"
#pragma GCC diagnostic pop
#undef FERROW_L10N_TEXT
#undef FERROW_L10N_FORMAT1
#undef FERROW_L10N_FORMAT2
#undef FERROW_L10N_FORMAT3
#undef FERROW_L10N_KEY
#undef FERROW_L10N_KEY2

// Built once, on the first call, in the order of the .def file; the returned reference stays valid
// until static destruction. An entry form added to the list needs a definition in both passes, and
// an #undef after each.
const QList<KeyInfo> &keyCatalog()
{
    static const QList<KeyInfo> catalog = {
#define FERROW_L10N_TEXT(name, key) {QStringLiteral(key), {}},
#define FERROW_L10N_FORMAT1(name, key, k1) {QStringLiteral(key), {FERROW_L10N_KIND_##k1}},
#define FERROW_L10N_FORMAT2(name, key, k1, k2) {QStringLiteral(key), {FERROW_L10N_KIND_##k1, FERROW_L10N_KIND_##k2}},
#define FERROW_L10N_FORMAT3(name, key, k1, k2, k3) \
    {QStringLiteral(key), {FERROW_L10N_KIND_##k1, FERROW_L10N_KIND_##k2, FERROW_L10N_KIND_##k3}},
#define FERROW_L10N_KEY(key) {QStringLiteral(key), {}},
#define FERROW_L10N_KEY2(key, k1, k2) {QStringLiteral(key), {FERROW_L10N_KIND_##k1, FERROW_L10N_KIND_##k2}},
#include "support/localization/L10nKeys.def"
#undef FERROW_L10N_TEXT
#undef FERROW_L10N_FORMAT1
#undef FERROW_L10N_FORMAT2
#undef FERROW_L10N_FORMAT3
#undef FERROW_L10N_KEY
#undef FERROW_L10N_KEY2
    };
    return catalog;
}

} // namespace ferrow::L10n
