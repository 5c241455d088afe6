/*
 * Turns a text with printf-like placeholders and a list of typed arguments into a finished string.
 * parse() scans the text into placeholder records and "%%" positions, check() holds these against
 * the argument kinds, and format() then copies the stretches between them while render() supplies
 * each replacement. A failure in either of the first two steps ends the call before any output is
 * built, and the later steps index the arguments without checking again. matches() runs just those
 * two steps, so a text can be tested without real arguments.
 */
#include "StringFormatter.h"

#include <QDebug>

#include <charconv>
#include <vector>

namespace ferrow {

namespace {

// One conversion found in the text. begin and end bound the characters that format() replaces, and
// argument indexes the caller's list whether the position was written out or counted.
struct Placeholder
{
    qsizetype begin = 0; // index of the '%'
    qsizetype end = 0;   // one past the conversion character
    int argument = 0;    // zero-based
    FormatArgument::Kind kind = FormatArgument::Kind::Text;
    int precision = -1;  // -1: the conversion's default
    // Read by render() to choose the style of a number; the other kinds need no more than kind.
    char conversion = '@';
};

// Both lists are in ascending text order because parse() appends as it scans, and the merge in
// format() depends on that.
struct Parsed
{
    std::vector<Placeholder> placeholders;
    std::vector<qsizetype> percentEscapes; // index of the first '%' of every "%%"
};

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads a run of decimal digits at `i`; none when there is no digit or the value is absurd.
std::optional<int> readNumber(const QString &text, qsizetype &i)
{
    // i moves past the digits it accepts. The limit is tested after each digit, so value never
    // exceeds 10009 and cannot overflow.
    const qsizetype start = i;
    int value = 0;
    while (i < text.size() && isDigit(text.at(i))) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > 1000)
            return std::nullopt;
        ++i;
    }
    if (i == start)
        return std::nullopt;
    return value;
}

// Accepts '%', an optional position, an optional precision, length letters and a conversion, in
// that order; anything else refuses the whole text. For "%2$.1f" the record has argument 1,
// precision 1, kind Number, begin 0 and end 6.
std::optional<Parsed> parse(const QString &text)
{
    Parsed parsed;
    int sequential = 0;
    bool anyPositional = false;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) != QLatin1Char('%')) {
            ++i;
            continue;
        }
        Placeholder p;
        p.begin = i++;
        if (i >= text.size())
            return std::nullopt; // a lone '%' at the end
        if (text.at(i) == QLatin1Char('%')) {
            parsed.percentEscapes.push_back(p.begin);
            ++i;
            continue;
        }

        // Optional position: digits followed by '$'.
        bool positional = false;
        if (isDigit(text.at(i))) {
            // Scans with a copy, so that i moves on only once the '$' has confirmed that the
            // digits are a position.
            qsizetype j = i;
            const auto number = readNumber(text, j);
            if (number && j < text.size() && text.at(j) == QLatin1Char('$')) {
                // Positions count from 1. "%0$@" would become argument -1, which the upper bound
                // test in check() does not catch.
                if (*number < 1)
                    return std::nullopt;
                p.argument = *number - 1;
                positional = true;
                i = j + 1;
            } else {
                return std::nullopt; // field widths are not used by the tables
            }
        }
        if (positional)
            anyPositional = true;
        else
            p.argument = sequential++;
        // Tested after each placeholder, so the mix is caught in either order, "%1$@ %@" as well
        // as "%@ %1$@". Escapes never get here and may stand beside both forms.
        if (anyPositional && sequential > 0)
            return std::nullopt; // mixing both forms leaves the order ambiguous

        if (i < text.size() && text.at(i) == QLatin1Char('.')) {
            ++i;
            const auto precision = readNumber(text, i);
            // A '.' needs digits after it, so "%.f" is refused. The limit of 17 also bounds the
            // output that render() has to fit into its buffer.
            if (!precision || *precision > 17)
                return std::nullopt;
            p.precision = *precision;
        }

        QString length;
        // Collects any run of these letters; which runs are valid depends on the conversion, so
        // each branch below decides. "%lqd" is refused there.
        while (i < text.size() && (text.at(i) == QLatin1Char('l') || text.at(i) == QLatin1Char('q')))
            length += text.at(i++);
        if (i >= text.size())
            return std::nullopt;
        const QChar c = text.at(i++);
        p.end = i;
        p.conversion = char(c.toLatin1());

        if (c == QLatin1Char('@')) {
            if (!length.isEmpty() || p.precision >= 0)
                return std::nullopt;
            p.kind = FormatArgument::Kind::Text;
        } else if (c == QLatin1Char('d') || c == QLatin1Char('i')) {
            // Integers are 64-bit: only the long forms say so.
            if (length != QLatin1String("l") && length != QLatin1String("ll") && length != QLatin1String("q"))
                return std::nullopt;
            if (p.precision >= 0)
                return std::nullopt;
            p.kind = FormatArgument::Kind::Integer;
        } else if (c == QLatin1Char('f') || c == QLatin1Char('g') || c == QLatin1Char('e')) {
            // In printf "%lf" means the same double as "%f", so a single 'l' is let through.
            if (!length.isEmpty() && length != QLatin1String("l"))
                return std::nullopt;
            p.kind = FormatArgument::Kind::Number;
        } else {
            return std::nullopt;
        }
        parsed.placeholders.push_back(p);
    }
    return parsed;
}

// Sequential placeholders are numbered in order, so "every argument used, none out of range"
// means exactly one placeholder per argument; positional ones may name an argument twice.
bool check(const Parsed &parsed, const QList<FormatArgument::Kind> &kinds)
{
    std::vector<bool> used(size_t(kinds.size()), false);
    for (const Placeholder &p : parsed.placeholders) {
        // The range test comes first because at() must not be called with an index past the end.
        // Kinds have to be equal: an Integer argument does not satisfy "%f".
        if (p.argument >= kinds.size() || kinds.at(p.argument) != p.kind)
            return false;
        used[size_t(p.argument)] = true;
    }
    // An argument left over is a mismatch too: "%2$@" alone fails for two texts. With no
    // placeholders and no arguments the check passes.
    for (bool u : used) {
        if (!u)
            return false;
    }
    return true;
}

QString render(const Placeholder &p, const FormatArgument &argument, const QLocale &locale)
{
    switch (p.kind) {
    case FormatArgument::Kind::Text:
        return argument.text;
    case FormatArgument::Kind::Integer:
        // Plain digits without grouping; the locale affects only the Number branch.
        return QString::number(argument.integer);
    case FormatArgument::Kind::Number: {
        // printf's rounding and digits (independent of the C library's locale), with the
        // locale's decimal separator and no grouping.
        const int precision = p.precision >= 0 ? p.precision : 6;
        const auto style = p.conversion == 'f' ? std::chars_format::fixed
            : p.conversion == 'e'              ? std::chars_format::scientific
                                               : std::chars_format::general;
        // The longest fixed output is that of the largest double: 309 digits, a sign, a point and
        // 17 decimals make 328 characters, so it fits. Raising the precision limit in parse()
        // means checking this size again.
        char buffer[512];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, argument.number, style, precision);
        QString number = result.ec == std::errc() ? QString::fromLatin1(buffer, result.ptr - buffer)
                                                  : QString::number(argument.number);
        // to_chars writes at most one '.', so this touches only the decimal separator: 2.5 with
        // "%.1f" becomes "2,5" in a German locale.
        number.replace(QLatin1Char('.'), locale.decimalPoint());
        return number;
    }
    }
    return {};
}

QList<FormatArgument::Kind> kindsOf(const QList<FormatArgument> &arguments)
{
    QList<FormatArgument::Kind> kinds;
    kinds.reserve(arguments.size());
    for (const FormatArgument &a : arguments)
        kinds.append(a.kind);
    return kinds;
}

} // namespace

// The kind is Text whatever the variant holds, so a number passed this way fits "%@" but not "%ld"
// or "%f".
FormatArgument FormatArgument::fromValue(const QVariant &value)
{
    FormatArgument a;
    a.kind = Kind::Text;
    if (!value.isValid()) {
        a.text = QStringLiteral("(null)");
    } else if (value.canConvert<QString>()) {
        a.text = value.toString();
    } else {
        // Types without a string conversion are written by their debug output; the temporary
        // stream ends with this statement, so the text is complete before it is returned.
        QDebug(&a.text).noquote().nospace() << value;
    }
    return a;
}

FormatArgument FormatArgument::fromInteger(qint64 value)
{
    FormatArgument a;
    a.kind = Kind::Integer;
    a.integer = value;
    return a;
}

FormatArgument FormatArgument::fromNumber(double value)
{
    FormatArgument a;
    a.kind = Kind::Number;
    a.number = value;
    return a;
}

std::optional<QString> StringFormatter::format(const QString &text, const QList<FormatArgument> &arguments,
                                               const QLocale &locale)
{
    const auto parsed = parse(text);
    if (!parsed || !check(*parsed, kindsOf(arguments)))
        return std::nullopt;

    QString out;
    out.reserve(text.size());
    // Start of the text not yet copied. For "%@: 50%%" the placeholder moves it to 2, the escape
    // at 6 copies ": 50", adds one '%' and moves it to 8, and the tail is empty.
    qsizetype from = 0;
    size_t nextPlaceholder = 0;
    size_t nextEscape = 0;
    // Placeholders and "%%" escapes were recorded in text order; walk both lists together.
    while (nextPlaceholder < parsed->placeholders.size() || nextEscape < parsed->percentEscapes.size()) {
        const bool escapeFirst = nextEscape < parsed->percentEscapes.size()
            && (nextPlaceholder >= parsed->placeholders.size()
                || parsed->percentEscapes[nextEscape] < parsed->placeholders[nextPlaceholder].begin);
        if (escapeFirst) {
            const qsizetype at = parsed->percentEscapes[nextEscape++];
            out += QStringView(text).mid(from, at - from);
            out += QLatin1Char('%');
            from = at + 2;
        } else {
            // check() has already proved that p.argument is within the list. The rendered argument
            // goes straight to the output, while positions refer only to the source text.
            const Placeholder &p = parsed->placeholders[nextPlaceholder++];
            out += QStringView(text).mid(from, p.begin - from);
            out += render(p, arguments.at(p.argument), locale);
            from = p.end;
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

// The order is that of the argument numbers, not of appearance: "%2$ld of %1$@" matches {Text,
// Integer}.
bool StringFormatter::matches(const QString &text, const QList<FormatArgument::Kind> &kinds)
{
    const auto parsed = parse(text);
    return parsed && check(*parsed, kinds);
}

} // namespace ferrow
