#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <optional>

namespace ferrow {

// One argument of a localized text. What a text's placeholder may take is fixed by the kind:
// "%@" takes a text, "%ld" (or "%lld", "%qd", "%li") an integer, "%f"/"%g"/"%e" (optionally
// with a precision, "%.1f") a number.
struct FormatArgument
{
    enum class Kind { Text, Integer, Number };

    Kind kind = Kind::Text;
    QString text;
    qint64 integer = 0;
    double number = 0.0;

    // Any value; what is inserted is its textual description.
    static FormatArgument fromValue(const QVariant &value);
    static FormatArgument fromInteger(qint64 value);
    static FormatArgument fromNumber(double value);
};

// Formats localized texts the way the strings tables write them: "%@", "%ld", "%.1f", "%%",
// and positional forms ("%2$@") so that a translation may reorder its arguments.
//
// The text is read once from left to right and every argument is inserted as it stands; an
// argument that itself contains "%@" is never scanned again. A text whose placeholders do not
// consume exactly the given arguments (in number and kind) is refused as a whole, so a wrong
// translation can never pick the wrong argument or read past the end of the list.
class StringFormatter
{
public:
    // The formatted text, or none when the text's placeholders do not match `arguments`.
    static std::optional<QString> format(const QString &text, const QList<FormatArgument> &arguments,
                                         const QLocale &locale = QLocale());

    // Whether `text` consumes exactly arguments of `kinds`, in that order.
    static bool matches(const QString &text, const QList<FormatArgument::Kind> &kinds);
};

} // namespace ferrow
