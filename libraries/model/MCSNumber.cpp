/*
 * Keeps a JSON number either as an exact 64-bit integer or as a double, and converts between the
 * two with defined results. fromJson picks the form once, and the flag m_isInteger then tells the
 * conversions which member to read. Narrowing runs in steps: toInt builds on toLongLong, which
 * does the clamping of doubles.
 */
#include "model/MCSNumber.h"

#include <cmath>
#include <limits>

MCSNumber::MCSNumber(qint64 value)
    : m_isInteger(true)
    , m_integer(value)
    , m_double(static_cast<double>(value))
{
}

MCSNumber::MCSNumber(double value)
    : m_isInteger(false)
    , m_double(value)
{
}

std::optional<MCSNumber> MCSNumber::fromJson(const QJsonValue &value)
{
    if (value.isBool())
        return MCSNumber(qint64(value.toBool() ? 1 : 0));
    if (!value.isDouble())
        return std::nullopt;
    // Whole numbers that fit keep their exact 64-bit value (identifiers beyond 2^53 stay exact).
    // toInteger() answers 0 for decimals and for values beyond the 64-bit range.
    const qint64 integer = value.toInteger(0);
    // A 0 from toInteger() is ambiguous, so the double decides: 0 gives the integer 0, while 0.5
    // also answers 0 but is kept as a decimal.
    if (integer != 0 || value.toDouble() == 0.0)
        return MCSNumber(integer);
    return MCSNumber(value.toDouble());
}

qint64 MCSNumber::toLongLong() const
{
    if (m_isInteger)
        return m_integer;
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(m_double))
        return 0;
    // 2^63 as a double; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (m_double >= limit)
        return std::numeric_limits<qint64>::max();
    // Exactly -2^63 is representable as qint64, so only values below it are clamped.
    if (m_double < -limit)
        return std::numeric_limits<qint64>::min();
    // Drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<qint64>(m_double);
}

int MCSNumber::toInt() const
{
    const qint64 value = toLongLong();
    // Clamps instead of wrapping: 3000000000 gives 2147483647.
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

double MCSNumber::toDouble() const
{
    return m_isInteger ? static_cast<double>(m_integer) : m_double;
}

bool MCSNumber::toBool() const
{
    return m_isInteger ? m_integer != 0 : m_double != 0.0;
}

QJsonValue MCSNumber::toJson() const
{
    return m_isInteger ? QJsonValue(m_integer) : QJsonValue(m_double);
}

QString MCSNumber::toString() const
{
    // 17 significant digits let the text be read back as the same double; 0.1 therefore prints as
    // 0.10000000000000001.
    return m_isInteger ? QString::number(m_integer)
                       : QString::number(m_double, 'g', std::numeric_limits<double>::max_digits10);
}

bool operator==(const MCSNumber &a, const MCSNumber &b)
{
    if (a.m_isInteger && b.m_isInteger)
        return a.m_integer == b.m_integer;
    if (!a.m_isInteger && !b.m_isInteger)
        return a.m_double == b.m_double;
    // In the mixed case the comparison is made in 64-bit integers, because turning the integer
    // into a double would make 9007199254740993 equal to 9007199254740992.0.
    const MCSNumber &integer = a.m_isInteger ? a : b;
    const MCSNumber &decimal = a.m_isInteger ? b : a;
    // The range test must come first: 2^63 would otherwise saturate in toLongLong() and equal the
    // largest qint64. It also rules out NaN.
    return std::fabs(decimal.m_double) < 9223372036854775808.0 && std::trunc(decimal.m_double) == decimal.m_double
        && decimal.toLongLong() == integer.m_integer;
}
