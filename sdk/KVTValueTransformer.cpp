/*
 * Checks the JSON kind before each read, so that a mismatch becomes none, false or 0 instead of a
 * converted value. The functions share no state and can be called in any order.
 */
#include "KVTValueTransformer.h"

#include <cmath>
#include <limits>

namespace kvt {

// Looking up an absent key in a QJsonObject gives an undefined value, which isNull() of QJsonValue
// alone does not report.
bool isNull(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QJsonObject> KVTValueTransformer::dictionaryFromObject(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    return std::nullopt;
}

std::optional<QJsonArray> KVTValueTransformer::arrayFromObject(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray();
    return std::nullopt;
}

std::optional<QString> KVTValueTransformer::stringFromObject(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

std::optional<double> KVTValueTransformer::numberFromObject(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

bool KVTValueTransformer::boolFromObject(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    return false;
}

quint64 KVTValueTransformer::uintFromObject(const QJsonValue &value)
{
    // A JSON boolean is not a double to Qt, so it must be handled before the next test turns it
    // into 0.
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble())
        return 0;
    // Integers keep their exact value; a negative one wraps the way an unsigned read of a
    // signed number does.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return static_cast<quint64>(variant.toLongLong());
    const double number = value.toDouble();
    // Converting NaN to an integer is undefined in C++.
    if (std::isnan(number))
        return 0;
    // The clamp keeps the signed conversion in range. The fraction is cut off first: -2.5 becomes
    // -2, then 18446744073709551614.
    if (number < 0)
        return static_cast<quint64>(static_cast<qint64>(std::max(number, double(std::numeric_limits<qint64>::min()))));
    // As a double this literal rounds up to 2^64, so whatever passes fits the final cast; 1e20
    // gives the maximum.
    if (number >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(number);
}

QString KVTValueTransformer::stringFromBool(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace kvt
