#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// A number as the service sent it: an integer or a decimal. JSON booleans read as the integers
// 1 and 0. Conversions to integer types saturate at the ends of the target range, so a hostile
// value such as 1e300 never reaches an undefined float-to-integer conversion.
class MCSNumber
{
public:
    MCSNumber() = default;
    explicit MCSNumber(qint64 value);
    explicit MCSNumber(double value);

    // A number or boolean; none for every other kind.
    static std::optional<MCSNumber> fromJson(const QJsonValue &value);

    bool isInteger() const { return m_isInteger; }
    qint64 toLongLong() const;
    // Two's-complement view of the integer value, as unsigned comparisons use it.
    quint64 toULongLong() const { return static_cast<quint64>(toLongLong()); }
    int toInt() const;
    double toDouble() const;
    // The truth value: whether the number differs from zero.
    bool toBool() const;

    QJsonValue toJson() const;
    QString toString() const;

    // Numeric equality: 42 equals 42.0.
    friend bool operator==(const MCSNumber &a, const MCSNumber &b);

private:
    bool m_isInteger = true;
    qint64 m_integer = 0;
    double m_double = 0.0;
};

// The 64-bit integer value of an optional number, absent counting as 0.
inline qint64 longLongValue(const std::optional<MCSNumber> &number)
{
    return number ? number->toLongLong() : 0;
}
