#include "model/StringAdditions.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace {

constexpr char16_t CombiningVoiced = 0x3099;
constexpr char16_t CombiningSemiVoiced = 0x309A;
constexpr char16_t SpacingVoiced = 0x309B;
constexpr char16_t SpacingSemiVoiced = 0x309C;

bool isKana(char16_t unit)
{
    return (unit >= 0x3041 && unit <= 0x3096) || (unit >= 0x30A1 && unit <= 0x30F6);
}

bool isSoundMark(char16_t unit)
{
    return unit >= CombiningVoiced && unit <= SpacingSemiVoiced;
}

bool isVoicedMark(char16_t unit)
{
    return unit == CombiningVoiced || unit == SpacingVoiced;
}

bool isSemiVoicedMark(char16_t unit)
{
    return unit == CombiningSemiVoiced || unit == SpacingSemiVoiced;
}

// Precomposed kana with the voiced mark; each decomposes to the unit before it and U+3099.
constexpr std::array<char16_t, 40> VoicedKana = {
    0x304C, 0x304E, 0x3050, 0x3052, 0x3054, 0x3056, 0x3058, 0x305A, 0x305C, 0x305E,
    0x3060, 0x3062, 0x3065, 0x3067, 0x3069, 0x3070, 0x3073, 0x3076, 0x3079, 0x307C,
    0x30AC, 0x30AE, 0x30B0, 0x30B2, 0x30B4, 0x30B6, 0x30B8, 0x30BA, 0x30BC, 0x30BE,
    0x30C0, 0x30C2, 0x30C5, 0x30C7, 0x30C9, 0x30D0, 0x30D3, 0x30D6, 0x30D9, 0x30DC,
};

// Precomposed kana with the semi-voiced mark; each decomposes to the unit two before it and
// U+309A.
constexpr std::array<char16_t, 10> SemiVoicedKana = {
    0x3071, 0x3074, 0x3077, 0x307A, 0x307D, 0x30D1, 0x30D4, 0x30D7, 0x30DA, 0x30DD,
};

template<std::size_t N>
bool contains(const std::array<char16_t, N> &table, char16_t unit)
{
    return std::find(table.begin(), table.end(), unit) != table.end();
}

char16_t composedVoiced(char16_t kana)
{
    if (kana == 0x3046 || kana == 0x30A6) // U+3094 and U+30F4 lie outside the regular layout
        return char16_t(kana + 0x4E);
    if (kana >= 0x30EF && kana <= 0x30F2) // wa, wi, we, wo: U+30F7 to U+30FA
        return char16_t(kana + 8);
    return char16_t(kana + 1);
}

} // namespace

QString convertToNFC(const QString &text)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype length = text.size();
    QString result;
    result.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        if (isSoundMark(unit))
            continue; // folded into the kana before it, or a lone mark that is dropped
        if (isKana(unit) && i + 1 < length) {
            const char16_t next = units[i + 1];
            if (isVoicedMark(next)) {
                result.append(QChar(composedVoiced(unit)));
                continue;
            }
            if (isSemiVoicedMark(next)) {
                result.append(QChar(char16_t(unit + 2)));
                continue;
            }
        }
        result.append(QChar(unit));
    }
    return result;
}

QString convertToNFD(const QString &text)
{
    QString result;
    result.reserve(text.size() * 2);
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (contains(VoicedKana, unit)) {
            result.append(QChar(char16_t(unit - 1)));
            result.append(QChar(CombiningVoiced));
        } else if (contains(SemiVoicedKana, unit)) {
            result.append(QChar(char16_t(unit - 2)));
            result.append(QChar(CombiningSemiVoiced));
        } else if (unit == 0x3094 || unit == 0x30F4) {
            result.append(QChar(char16_t(unit - 0x4E)));
            result.append(QChar(CombiningVoiced));
        } else {
            result.append(ch);
        }
    }
    return result;
}

QStringList surrogatePairs(const QString &text)
{
    QStringList sequences;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = text.size();
        const QString sequence = text.mid(start, end - start);
        if (sequence.size() > 1 && sequence.at(0).isHighSurrogate())
            sequences.append(sequence);
        start = end;
    }
    return sequences;
}

bool isASCIIString(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
}

bool isValidEmailAddress(const QString &text)
{
    if (!isASCIIString(text))
        return false;
    // Top-level domains such as ".tokyo" or ".email" are longer than four letters; DNS allows
    // labels of up to 63.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z0-9a-z._%+-]+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2,63}")));
    return pattern.match(text).hasMatch();
}

QChar pickupCharacterRandomly(const QString &text)
{
    if (text.isEmpty())
        return QChar();
    const auto index = QRandomGenerator::system()->bounded(quint32(text.size()));
    return text.at(qsizetype(index));
}

QString shuffle(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString units = text;
    QRandomGenerator *random = QRandomGenerator::system();
    for (qsizetype i = units.size() - 1; i >= 1; --i) {
        const auto j = qsizetype(random->bounded(quint32(i + 1)));
        std::swap(units[i], units[j]);
    }
    return units;
}
