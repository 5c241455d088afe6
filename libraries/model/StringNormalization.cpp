/*
 * Joins kana with a following sound mark and splits them again, using the distances between their
 * Unicode codes. Two tables list the voiced and semi-voiced kana that are reached by a fixed step
 * of 1 or 2 from the plain one; a few others are handled by their own offsets. convertToNFC looks
 * one unit ahead for a mark, whereas convertToNFD decides from the single unit. surrogatePairs is
 * independent of both and walks the text by grapheme.
 */
#include "model/StringNormalization.h"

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

// Each entry is the plain kana's code plus 1, hiragana first and then katakana. convertToNFC looks
// up its sum here, because the next code is often a different kana; convertToNFD subtracts the 1
// again.
constexpr std::array<char16_t, 40> VoicedKana = {
    0x304C, 0x304E, 0x3050, 0x3052, 0x3054, 0x3056, 0x3058, 0x305A, 0x305C, 0x305E,
    0x3060, 0x3062, 0x3065, 0x3067, 0x3069, 0x3070, 0x3073, 0x3076, 0x3079, 0x307C,
    0x30AC, 0x30AE, 0x30B0, 0x30B2, 0x30B4, 0x30B6, 0x30B8, 0x30BA, 0x30BC, 0x30BE,
    0x30C0, 0x30C2, 0x30C5, 0x30C7, 0x30C9, 0x30D0, 0x30D3, 0x30D6, 0x30D9, 0x30DC,
};

// Each entry is the plain kana's code plus 2, as its voiced form lies between: 0x306F plain,
// 0x3070 voiced, 0x3071 semi-voiced.
constexpr std::array<char16_t, 10> SemiVoicedKana = {
    0x3071, 0x3074, 0x3077, 0x307A, 0x307D, 0x30D1, 0x30D4, 0x30D7, 0x30DA, 0x30DD,
};

template <size_t N>
bool contains(const std::array<char16_t, N> &table, char16_t unit)
{
    return std::find(table.begin(), table.end(), unit) != table.end();
}

} // namespace

QString convertToNFC(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit >= CombiningVoiced && unit <= SpacingSemiVoiced)
            continue; // folded into the kana before it, or a lone mark that disappears
        if (!isKana(unit)) {
            result.append(QChar(unit));
            continue;
        }
        // At the end of the text 0 stands for the missing unit; it equals no mark, so the kana is
        // appended unchanged.
        const char16_t next = i + 1 < text.size() ? text.at(i + 1).unicode() : 0;
        char16_t composed = unit;
        bool composes = true;
        if (next == CombiningVoiced || next == SpacingVoiced) {
            // The voiced forms of these kana are not next to them: 0x3046 + 0x4E is 0x3094, and
            // 0x30EF + 8 is 0x30F7.
            if (unit == 0x3046 || unit == 0x30A6)
                composed = unit + 0x4E;
            else if (unit >= 0x30EF && unit <= 0x30F2)
                composed = unit + 8;
            else {
                // 0x304B gives 0x304C, which is in the table. 0x3042 gives 0x3043, which is not,
                // so nothing is composed.
                composed = unit + 1;
                composes = contains(VoicedKana, composed);
            }
        } else if (next == CombiningSemiVoiced || next == SpacingSemiVoiced) {
            composed = unit + 2;
            composes = contains(SemiVoicedKana, composed);
        }
        if (!composes) {
            // A kana with no voiced or semi-voiced form ("a", "n", one already voiced): adding to
            // its code would name another kana, so it and its mark stay as they are.
            result.append(QChar(unit));
            // The mark is written and stepped over here, since the check at the top of the loop
            // would drop it. After a successful composition that check is what removes the mark.
            result.append(QChar(next));
            ++i;
            continue;
        }
        result.append(QChar(composed));
    }
    return result;
}

QString convertToNFD(const QString &text)
{
    QString result;
    // One unit becomes at most two, so this capacity suffices.
    result.reserve(text.size() * 2);
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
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
            result.append(character);
        }
    }
    return result;
}

QStringList surrogatePairs(const QString &text)
{
    QStringList pairs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        // toNextBoundary() gives -1 when it finds no boundary. Taking the rest of the text then
        // keeps the loop moving to its end.
        if (end <= start)
            end = text.size();
        // Length alone is not enough: a letter with a combining accent is also longer than one
        // unit, but does not begin with a high surrogate.
        if (end - start > 1 && text.at(start).isHighSurrogate())
            pairs.append(text.mid(start, end - start));
        start = end;
    }
    return pairs;
}
