/*
 * Converts single JSON values into typed optionals. The dictionary, array, string and number
 * conversions drop nulls through isNullObject, check the kind and report a mismatch through
 * warnUnexpected, which prints the value cut short or redacted. Dates go through the string
 * conversion and then the ISO 8601 parser, which returns UTC. Booleans skip the warning path.
 */
#include "model/MCSValueTransformer.h"

#include "core/Log.h"

#include <QDate>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace {

// Long values are cut in the warning so that a hostile answer cannot flood the log.
constexpr qsizetype MaximumWarningValueLength = 200;

// Renders a value for the warning line; containers become compact JSON. A text of 500 characters
// comes out as its first 200 plus the ellipsis.
QString valueText(const QJsonValue &value)
{
    QString text;
    switch (value.type()) {
    case QJsonValue::String:
        text = value.toString();
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Bool:
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case QJsonValue::Double: {
        const auto number = MCSNumber::fromJson(value);
        text = number ? number->toString() : QString();
        break;
    }
    // Null and undefined give an empty text. The conversions filter them out before they warn.
    default:
        break;
    }
    if (text.size() > MaximumWarningValueLength)
        text = text.left(MaximumWarningValueLength) + QStringLiteral("…");
    return text;
}

bool isNullObject(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

void warnUnexpected(const QJsonValue &value, const QString &expected,
                    MCSValueTransformer::Disclosure disclosure = MCSValueTransformer::Disclosure::Shown)
{
    // With Hidden the value is not even turned into text.
    const QString shown = disclosure == MCSValueTransformer::Disclosure::Shown ? valueText(value)
                                                                                 : QStringLiteral("<redacted>");
    // All three strings go into one arg call, so percent markers inside the service's value are
    // not substituted again.
    LOG_WARN(QStringLiteral("**Warning** [MCSValueTransformer] unexpected class: %1 (expected class: %2) | %3")
                 .arg(MCSValueTransformer::kindName(value), expected, shown));
}

} // namespace

QString MCSValueTransformer::kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return QStringLiteral("dictionary");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Undefined:
        break;
    }
    // Reached for Undefined, which leaves the switch through its break.
    return QStringLiteral("absent");
}

std::optional<QJsonObject> MCSValueTransformer::dictionaryFromObject(const QJsonValue &value)
{
    if (isNullObject(value))
        return std::nullopt;
    if (!value.isObject()) {
        warnUnexpected(value, QStringLiteral("dictionary"));
        return std::nullopt;
    }
    return value.toObject();
}

std::optional<QJsonArray> MCSValueTransformer::arrayFromObject(const QJsonValue &value)
{
    if (isNullObject(value))
        return std::nullopt;
    if (!value.isArray()) {
        warnUnexpected(value, QStringLiteral("array"));
        return std::nullopt;
    }
    return value.toArray();
}

std::optional<QString> MCSValueTransformer::stringFromObject(const QJsonValue &value, Disclosure disclosure)
{
    if (isNullObject(value))
        return std::nullopt;
    if (!value.isString()) {
        warnUnexpected(value, QStringLiteral("string"), disclosure);
        return std::nullopt;
    }
    return value.toString();
}

std::optional<MCSNumber> MCSValueTransformer::numberFromObject(const QJsonValue &value)
{
    if (isNullObject(value))
        return std::nullopt;
    // What counts as a number is left to MCSNumber::fromJson; an isDouble test here would turn
    // booleans away.
    auto number = MCSNumber::fromJson(value);
    if (!number)
        warnUnexpected(value, QStringLiteral("number"));
    return number;
}

std::optional<QDateTime> MCSValueTransformer::dateFromObject(const QJsonValue &value)
{
    const auto text = stringFromObject(value);
    if (!text)
        return std::nullopt;
    return dateFromISO8601String(*text);
}

bool MCSValueTransformer::boolFromObject(const QJsonValue &value)
{
    // The result does not tell a missing flag from a false one. Callers that need the difference
    // should use numberFromObject.
    const auto number = MCSNumber::fromJson(value);
    return number && number->toBool();
}

std::optional<QDateTime> MCSValueTransformer::dateFromISO8601String(const QString &text)
{
    // Compiled once for the process; matching with a const expression is thread-safe.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:[.,](\\d{1,9}))?"
        "(?:(Z)|([+-])(\\d{2}):?(\\d{2}))$"));
    // The longest form the pattern describes has 35 characters (19 for date and time, 10 for the
    // fraction, 6 for the offset), so this limit only spares the regular expression from long
    // input.
    if (text.size() > 64)
        return std::nullopt;
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction digits, 8 the Z, and 9 to 11 the
    // sign, hours and minutes of the offset. Adding a capturing group shifts the numbers used
    // below.
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt());
    int milliseconds = 0;
    // The fraction is padded or cut to three digits, not rounded: "5" becomes "500", "05" becomes
    // "050" (50 ms) and "9999" becomes 999 ms.
    if (match.hasCaptured(7))
        milliseconds = match.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    const QTime time(match.capturedView(4).toInt(), match.capturedView(5).toInt(), match.capturedView(6).toInt(),
                     milliseconds);
    // The pattern checks only digit counts. Month 13, February 30, hour 24 and second 60 are
    // turned away here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (!match.hasCaptured(8)) {
        const int hours = match.capturedView(10).toInt();
        const int minutes = match.capturedView(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800
        // seconds. With "+09:00" (32400), 09:07 becomes 00:07 UTC.
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
    }
    // QTimeZone takes a narrower range of offsets than the check above, so "+20:00" passes that
    // check but yields an invalid zone and is refused by isValid().
    const QDateTime result(date, time, QTimeZone(offsetSeconds));
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}
