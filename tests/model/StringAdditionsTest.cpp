/*
 * Checks the string helpers: kana conversion between composed and decomposed forms, the search for
 * surrogate pairs, the email and ASCII checks, and random picking and shuffling. Many of the tests
 * run a table of inputs through one function, and the two kana conversions are also chained to
 * show that one undoes the other. Kana are written as UTF-16 code units, which keeps both forms
 * apart in the source, where they would look alike.
 */
#include "model/StringAdditions.h"
#include "model/StringNormalization.h"

#include <gtest/gtest.h>

#include <QSet>


namespace {

// Appends the units one by one without normalizing, so a kana and its combining mark stay
// separate: units({0x304B, 0x3099}) has size 2.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

struct KanaCase
{
    const char *name;
    QString input;
    QString expected;
};

} // namespace

TEST(StringAdditions, ConvertToNFCComposesOnlyKanaSoundMarks)
{
    // The combining marks 0x3099 and 0x309A and the spacing marks 0x309B and 0x309C all join the
    // kana before them where a composed form exists: 0x304B and 0x3099 give 0x304C. A string that
    // is one mark alone becomes empty. A Latin e with its accent stays two units, although full
    // Unicode NFC would join them.
    const std::vector<KanaCase> cases = {
        {"ka + voiced", units({0x304B, 0x3099}), units({0x304C})},
        {"ha + semi-voiced", units({0x306F, 0x309A}), units({0x3071})},
        {"katakana u + voiced", units({0x30A6, 0x3099}), units({0x30F4})},
        {"katakana wa + voiced", units({0x30EF, 0x3099}), units({0x30F7})},
        {"katakana wo + voiced", units({0x30F2, 0x3099}), units({0x30FA})},
        {"hiragana u + spacing voiced", units({0x3046, 0x309B}), units({0x3094})},
        {"ha + spacing semi-voiced", units({0x306F, 0x309C}), units({0x3071})},
        {"lone combining mark", units({0x3099}), QString()},
        {"lone spacing mark", units({0x309C}), QString()},
        {"e + combining acute stays", units({0x0065, 0x0301}), units({0x0065, 0x0301})},
        {"mixed text", QStringLiteral("a/") + units({0x30C6, 0x3099, 0x30FC, 0x30BF}) + QStringLiteral(".txt"),
         QStringLiteral("a/") + units({0x30C7, 0x30FC, 0x30BF}) + QStringLiteral(".txt")},
        {"kana at the end", units({0x304B}), units({0x304B})},
        // Kana without such a form keep their mark instead of turning into the next kana.
        {"a + voiced", units({0x3042, 0x3099}), units({0x3042, 0x3099})},
        {"katakana n + voiced", units({0x30F3, 0x3099}), units({0x30F3, 0x3099})},
        {"ga + voiced", units({0x304C, 0x3099}), units({0x304C, 0x3099})},
        {"ka + semi-voiced", units({0x304B, 0x309A}), units({0x304B, 0x309A})},
        {"a + spacing voiced, then ka + voiced", units({0x3042, 0x309B, 0x304B, 0x3099}),
         units({0x3042, 0x309B, 0x304C})},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convertToNFC(c.input), c.expected) << c.name;
}

TEST(StringAdditions, ConvertToNFDDecomposesOnlyVoicedKana)
{
    // A voiced kana splits into its base and a combining mark, as 0x304C gives 0x304B and 0x3099.
    // Three rows stay whole although full Unicode NFD would split them: 0x30F7, 0x00E9 and 0x309E.
    // This makes 0x30F7 a one-way case, since convertToNFC does compose it.
    const std::vector<KanaCase> cases = {
        {"ga", units({0x304C}), units({0x304B, 0x3099})},
        {"ba", units({0x3070}), units({0x306F, 0x3099})},
        {"katakana pa", units({0x30D1}), units({0x30CF, 0x309A})},
        {"katakana vu", units({0x30F4}), units({0x30A6, 0x3099})},
        {"hiragana vu", units({0x3094}), units({0x3046, 0x3099})},
        {"katakana va unchanged", units({0x30F7}), units({0x30F7})},
        {"e acute unchanged", units({0x00E9}), units({0x00E9})},
        {"iteration mark unchanged", units({0x309E}), units({0x309E})},
        {"plain ascii", QStringLiteral("Project A"), QStringLiteral("Project A")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convertToNFD(c.input), c.expected) << c.name;
}

TEST(StringAdditions, KanaRoundTripsThroughNFDAndNFC)
{
    // 0x30F7 can't be in this list: convertToNFD leaves it as one unit, so the size check in the
    // loop would fail.
    QList<char16_t> composed = {0x3094, 0x30F4};
    for (char16_t unit : {0x304C, 0x304E, 0x3050, 0x3052, 0x3054, 0x3056, 0x3058, 0x305A, 0x305C, 0x305E,
                          0x3060, 0x3062, 0x3065, 0x3067, 0x3069, 0x3070, 0x3073, 0x3076, 0x3079, 0x307C,
                          0x30AC, 0x30AE, 0x30B0, 0x30B2, 0x30B4, 0x30B6, 0x30B8, 0x30BA, 0x30BC, 0x30BE,
                          0x30C0, 0x30C2, 0x30C5, 0x30C7, 0x30C9, 0x30D0, 0x30D3, 0x30D6, 0x30D9, 0x30DC,
                          0x3071, 0x3074, 0x3077, 0x307A, 0x307D, 0x30D1, 0x30D4, 0x30D7, 0x30DA, 0x30DD})
        composed.append(unit);
    for (char16_t unit : composed) {
        const QString text(QChar{unit});
        const QString decomposed = convertToNFD(text);
        // Without this check the test would also pass if both functions returned their input
        // unchanged.
        EXPECT_EQ(decomposed.size(), 2) << std::hex << unsigned(unit);
        EXPECT_EQ(convertToNFC(decomposed), text) << std::hex << unsigned(unit);
    }
}

TEST(StringAdditions, SurrogatePairsFindsCharactersOutsideTheBasicPlane)
{
    // The character lies above 0xFFFF, so QString stores it as the two units 0xD83D and 0xDE00,
    // and surrogatePairs must return them together as one string.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
    EXPECT_EQ(surrogatePairs(QStringLiteral("a") + emoji + QStringLiteral("b")), QStringList{emoji});
    EXPECT_TRUE(surrogatePairs(units({0x304B, 0x304C})).isEmpty());
    EXPECT_TRUE(surrogatePairs(QString()).isEmpty());
}

TEST(StringAdditions, EmailAddressTable)
{
    // The last part of the domain needs at least two letters and no digit: io and museum pass, c
    // and c0m fail. The row with a trailing blank shows that the whole string has to match, not
    // just a part of it.
    const std::vector<std::pair<const char *, bool>> cases = {
        {"user@example.com", true},
        {"first.last+tag_1%x-y@mail.example.co.jp", true},
        {"a@b.io", true},
        {"shop@example.tokyo", true},
        {"news@example.email", true},
        {"someone@example.museum", true},
        {"user@example", false},
        {"user@example.c", false},
        {"user@example.c0m", false},
        {"@example.com", false},
        {"user@@example.com", false},
        {"user name@example.com", false},
        {"user@example.com ", false},
        {"user@.com", false},
        {"", false},
    };
    for (const auto &[address, valid] : cases)
        EXPECT_EQ(isValidEmailAddress(QString::fromUtf8(address)), valid) << address;
    // Accented letters before the @ make an otherwise well-formed address invalid.
    EXPECT_FALSE(isValidEmailAddress(QString::fromUtf8("\xC3\xA9l\xC3\xA8ve@example.com")));
}

TEST(StringAdditions, AsciiCheck)
{
    EXPECT_TRUE(isASCIIString(QStringLiteral("plain text 123")));
    // An empty string has no character outside ASCII, so it passes.
    EXPECT_TRUE(isASCIIString(QString()));
    EXPECT_FALSE(isASCIIString(units({0x304B})));
}

TEST(StringAdditions, RandomPickAndShuffleKeepTheCharacters)
{
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QSet<QChar> picked;
    for (int i = 0; i < 2000; ++i) {
        const QChar ch = pickupCharacterRandomly(alphabet);
        ASSERT_TRUE(alphabet.contains(ch));
        picked.insert(ch);
    }
    // Every character is reachable: 2000 draws from 36 leave one out with negligible chance.
    EXPECT_EQ(picked.size(), alphabet.size());
    // With no character to choose from, the answer is a null QChar.
    EXPECT_TRUE(pickupCharacterRandomly(QString()).isNull());

    // Sorting both strings takes the order away, so equality means the same characters in the same
    // numbers. Nothing here demands a changed order, because a shuffle may by chance return its
    // input.
    QString shuffled = shuffle(alphabet);
    QString sortedShuffled = shuffled;
    QString sortedAlphabet = alphabet;
    std::sort(sortedShuffled.begin(), sortedShuffled.end());
    std::sort(sortedAlphabet.begin(), sortedAlphabet.end());
    EXPECT_EQ(sortedShuffled, sortedAlphabet);
    EXPECT_EQ(shuffle(QString()), QString());
    EXPECT_EQ(shuffle(QStringLiteral("x")), QStringLiteral("x"));
}
