/*
 * Checks how comment texts are counted, judged and searched, using tables of texts with the exact
 * result each must give. Errors are compared whole, so the kind, the offending text and both
 * lengths have to match. Length is judged before contents, and emoji before characters outside the
 * BMP, so a text with several problems still has one expected error. The suite's name is a macro,
 * which lets the same tests be registered under a second name.
 */
#include "comment/text/StringValidation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

// The suite runs twice: as it is, and in a process that sees no fonts at all.
#ifndef STRING_VALIDATION_SUITE
#define STRING_VALIDATION_SUITE StringValidationTest
#endif

namespace ferrow {
namespace {

using Kind = StringValidationError::Kind;

QString repeated(const QString &text, int times)
{
    QString result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

const QString Ideograph = QString::fromUtf8("\xF0\xA0\xAE\xB7"); // U+20BB7, outside the BMP
// Three emoji held together by two zero-width joiners: eight UTF-16 units, yet one character to
// the reader.
const QString Family = QString::fromUtf8("👨‍👩‍👧");

TEST(STRING_VALIDATION_SUITE, CountsExtendedGraphemeClusters)
{
    // Counting UTF-16 units would give 2 for the accented e, 2 for the line break and 3 for the
    // ideograph with "x"; the table asks for 1, 1 and 2.
    const struct
    {
        QString text;
        qsizetype count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("e\u0301"), 1},
        {Family, 1},
        {QString::fromUtf8("👍🏽"), 1},
        {QString::fromUtf8("1️⃣"), 1},
        {QStringLiteral("\r\n"), 1},
        {Ideograph + QStringLiteral("x"), 2},
        // The half-width sound mark extends its kana.
        {QString::fromUtf8("ｶﾞ"), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StringValidation::composedCharacterCount(c.text), c.count) << c.text.toStdString();
}

TEST(STRING_VALIDATION_SUITE, AcceptsAndRefusesTexts)
{
    // Digits, "#" and "*" carry Unicode's Emoji property although they are plain text, so they
    // must pass alone, while the keycap sequence built on a digit is refused.
    const struct
    {
        QString text;
        // No value means accepted. Otherwise the offending characters are joined without what
        // stood between them.
        std::optional<StringValidationError> error;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("#"), std::nullopt},
        {QStringLiteral("123"), std::nullopt},
        {QStringLiteral("   \n  "), std::nullopt},
        {QStringLiteral("# * - 0 9 ! /"), std::nullopt},
        {QStringLiteral("e\u0301t\u00e9"), std::nullopt},
        {QString::fromUtf8("日本語のコメントです。"), std::nullopt},
        {QStringLiteral("<b>markup</b> & \"quotes\""), std::nullopt},
        {QString::fromUtf8("1️⃣"), StringValidationError{Kind::invalidString, QString::fromUtf8("1️⃣")}},
        {QString::fromUtf8("©"), StringValidationError{Kind::invalidString, QString::fromUtf8("©")}},
        {QString::fromUtf8("a👍🏽b"), StringValidationError{Kind::invalidString, QString::fromUtf8("👍🏽")}},
        {QStringLiteral("x") + Family + QStringLiteral("y"), StringValidationError{Kind::invalidString, Family}},
        {QString::fromUtf8("😀 and 🎉"), StringValidationError{Kind::invalidString, QString::fromUtf8("😀🎉")}},
        {Ideograph, StringValidationError{Kind::invalidString, Ideograph}},
        {QStringLiteral("end ") + Ideograph, StringValidationError{Kind::invalidString, Ideograph}},
        // The emoji are named first; the ideograph only once they are gone.
        {QString::fromUtf8("😀") + Ideograph, StringValidationError{Kind::invalidString, QString::fromUtf8("😀")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StringValidation::validate(c.text, 1000), c.error) << c.text.toStdString();
}

TEST(STRING_VALIDATION_SUITE, LimitsTheLengthInCharacters)
{
    const QString accented = QStringLiteral("e\u0301");
    // 2000 UTF-16 units, but 1000 characters: exactly at the limit, which is still allowed.
    EXPECT_EQ(StringValidation::validate(repeated(accented, 1000), 1000), std::nullopt);
    EXPECT_EQ(StringValidation::validate(repeated(QStringLiteral("a"), 1000), 1000), std::nullopt);
    // 1001 characters counted against 1000 allowed, with no offending text.
    const StringValidationError tooLong{Kind::invalidLength, QString(), 1001, 1000};
    EXPECT_EQ(StringValidation::validate(repeated(QStringLiteral("a"), 1001), 1000), tooLong);
    // Too long and with emoji: only the length is reported.
    EXPECT_EQ(StringValidation::validate(repeated(QString::fromUtf8("😀"), 1001), 1000), tooLong);
}

TEST(STRING_VALIDATION_SUITE, ListsTheOffendingCharactersInOrder)
{
    const QString text = QStringLiteral("a") + Ideograph + QString::fromUtf8("©b") + Ideograph;
    EXPECT_EQ(StringValidation::unsupportedCharacters(text), QStringList{QString::fromUtf8("©")});
    // A repeated character is listed each time it occurs, and each function leaves out what the
    // other reports.
    EXPECT_EQ(StringValidation::unsupportedCharacterSequences(text), (QStringList{Ideograph, Ideograph}));
    // With nothing to report there is no list at all, rather than an empty one.
    EXPECT_EQ(StringValidation::unsupportedCharacters(QStringLiteral("plain")), std::nullopt);
    EXPECT_EQ(StringValidation::unsupportedCharacterSequences(QStringLiteral("plain")), std::nullopt);
}

} // namespace
} // namespace ferrow
