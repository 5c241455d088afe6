#include "ByteCountFormatter.h"

#include <cmath>

namespace ferrow {

namespace {

struct Unit
{
    const char *name;
    int fractionDigits;
};

constexpr Unit Units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
constexpr int UnitCount = int(sizeof(Units) / sizeof(Units[0]));

// The word for bytes in the locale's language: a Japanese text reads "512 バイト", as the
// desktop writes it, not "512 bytes" among Japanese words.
QString bytesWord(const QLocale &locale, qint64 count)
{
    if (locale.language() == QLocale::Japanese)
        return QStringLiteral("バイト");
    return (count == 1 || count == -1) ? QStringLiteral("byte") : QStringLiteral("bytes");
}

double roundTo(double value, int digits)
{
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

} // namespace

ByteCountFormatter::ByteCountFormatter(QLocale locale)
    : m_locale(std::move(locale))
{
}

QString ByteCountFormatter::string(qint64 byteCount) const
{
    if (byteCount == 0 && m_allowsNonnumericFormatting)
        return QStringLiteral("Zero KB");
    const bool negative = byteCount < 0;
    // As a double: the magnitude of the smallest count does not fit a qint64.
    const double magnitude = std::fabs(double(byteCount));
    const double base = m_countStyle == CountStyle::memory ? 1024.0 : 1000.0;
    if (magnitude < base) {
        return m_locale.toString(byteCount) + QLatin1Char(' ') + bytesWord(m_locale, byteCount);
    }

    int unit = 0;
    double value = magnitude / base;
    while (unit + 1 < UnitCount && value >= base) {
        value /= base;
        ++unit;
    }
    double rounded = roundTo(value, Units[unit].fractionDigits);
    // 999.96 MB shows as 1.00 GB, not as 1,000.0 MB.
    if (rounded >= base && unit + 1 < UnitCount) {
        ++unit;
        rounded = roundTo(value / base, Units[unit].fractionDigits);
    }

    QString number = m_locale.toString(rounded, 'f', Units[unit].fractionDigits);
    if (!m_zeroPadsFractionDigits && Units[unit].fractionDigits > 0) {
        const QString point = m_locale.decimalPoint();
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    QString text = (negative ? QStringLiteral("-") : QString()) + number + QLatin1Char(' ') + QLatin1String(Units[unit].name);
    if (m_includesActualByteCount)
        text += QStringLiteral(" (%1 %2)").arg(m_locale.toString(byteCount), bytesWord(m_locale, byteCount));
    return text;
}

} // namespace ferrow
