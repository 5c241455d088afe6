/*
 * Checks the text reversal helper and the codec that turns a path into a URL-safe identifier and
 * back. The encodeWithString and decodeWithString calls work with one key shared by the whole
 * process, while encode and decode take the key as an argument, so the tests can compare the two.
 * Failures come back as an empty optional, which is why results are asserted before they are
 * dereferenced. A test that replaces the shared key must put it back, because the other tests in
 * the process encode with it too.
 */
#include "ReverseAdditions.h"
#include "SafeBase64.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "TestSupport.h"

using namespace kvt;

namespace {

const QString Ascii = QStringLiteral("/demo/Projects/Quarterly report 2024 (final).pdf");
// "資料/ガイド.txt" composed, and the same with the voiced marks apart.
const QString JapaneseComposed = QStringLiteral(u"/プロジェクト/資料/ガイド.txt");
// The combining marks are written as escapes so that they stay separate code points; as plain
// characters they could be merged on saving, and the two constants would become equal.
const QString JapaneseDecomposed = QStringLiteral(u"/フ\u309Aロシ\u3099ェクト/資料/カ\u3099イト\u3099.txt");

bool isUrlSafe(const QString &text)
{
    // The pattern leaves out "=", so padding fails it, but it accepts empty text; callers test for
    // emptiness separately.
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return alphabet.match(text).hasMatch();
}

} // namespace

TEST(ReverseStringTest, KeepsCharacterSequencesTogether)
{
    EXPECT_EQ(reverseString(QStringLiteral("abc")), QStringLiteral("cba"));
    // Reversing single code units would move the accent from the e to the x.
    EXPECT_EQ(reverseString(QStringLiteral(u"ae\u0301x")), QStringLiteral(u"xe\u0301a"));
    // The emoji takes two UTF-16 units, which would end up in the wrong order if swapped.
    EXPECT_EQ(reverseString(QStringLiteral(u"a\U0001F600b")), QStringLiteral(u"b\U0001F600a"));
    EXPECT_EQ(reverseString(QString()), QString());
}

TEST(SafeBase64Test, RoundTripsPathsWithTheRepositoryKey)
{
    for (const QString &path : {Ascii, JapaneseComposed, JapaneseDecomposed, QStringLiteral("/"), QString()}) {
        const auto encoded = SafeBase64::encodeWithString(path);
        ASSERT_TRUE(encoded) << qPrintable(path);
        EXPECT_TRUE(isUrlSafe(*encoded)) << qPrintable(*encoded);
        EXPECT_FALSE(encoded->isEmpty());
        EXPECT_EQ(SafeBase64::encodeWithString(path), encoded) << "the same text gives the same identifier";
        EXPECT_EQ(SafeBase64::decodeWithString(*encoded), path);
    }
    // The codec encodes the bytes it is given: composed and decomposed forms differ.
    EXPECT_NE(SafeBase64::encodeWithString(JapaneseComposed), SafeBase64::encodeWithString(JapaneseDecomposed));
}

TEST(SafeBase64Test, DependsOnTheKey)
{
    const SafeBase64::Key other{QString(255, QLatin1Char('k')), QByteArray(16, '\x01')};
    const auto mine = SafeBase64::encodeWithString(Ascii);
    const auto theirs = SafeBase64::encode(Ascii, other);
    ASSERT_TRUE(mine && theirs);
    EXPECT_NE(*mine, *theirs);
    EXPECT_EQ(SafeBase64::decode(*theirs, other), Ascii);
    // Holds whether the wrong key yields no value or some other text, since an empty optional
    // differs from any string.
    EXPECT_NE(SafeBase64::decodeWithString(*theirs), Ascii);
}

TEST(SafeBase64Test, DamagedIdentifiersDecodeToNone)
{
    const QString encoded = *SafeBase64::encodeWithString(Ascii);
    // The last three entries contain characters outside the URL-safe alphabet.
    const QString cases[] = {
        QString(),
        QStringLiteral("A"),                     // one character: a remainder of 1 is no Base64
        encoded + QStringLiteral("A"),           // shifts every group
        encoded.left(encoded.size() - 3),        // cut at the end: the cipher text is short
        encoded.mid(5),                          // cut at the start (the compressed data's end)
        QStringLiteral("_-_-"),                  // decodes to 255 255 ...: a run longer than its input
        QStringLiteral(u"あいうえ"),
        QStringLiteral("ab/c"),
        QStringLiteral("==AB"),
    };
    for (const QString &damaged : cases)
        EXPECT_FALSE(SafeBase64::decodeWithString(damaged).has_value()) << qPrintable(damaged);
}

TEST(SafeBase64Test, AppendsPaddingForRemaindersOfTwoAndThree)
{
    // Bytes of every length up to 16 before compression give identifiers of every remainder.
    QSet<int> remainders;
    for (int length = 1; length < 40; ++length) {
        const QString text(length, QLatin1Char('x'));
        const QString encoded = *SafeBase64::encodeWithString(text);
        remainders.insert(int(encoded.size() % 4));
        EXPECT_EQ(SafeBase64::decodeWithString(encoded), text);
    }
    // Unpadded Base64 of 16 bytes has 22 characters (remainder 2), of 32 bytes 43 (remainder 3).
    // Seeing either one proves that the loop decoded an identifier whose padding had been dropped.
    EXPECT_TRUE(remainders.contains(2) || remainders.contains(3));
}

TEST(SafeBase64Test, APathTooLongForTheBufferGivesNoIdentifier)
{
    // Cipher text is incompressible: about 4,060 bytes already overflow the 4,096-byte buffer.
    EXPECT_FALSE(SafeBase64::encodeWithString(QString(5000, QLatin1Char('a'))).has_value());
    EXPECT_TRUE(SafeBase64::encodeWithString(QString(3000, QLatin1Char('a'))).has_value());
}

TEST(SafeBase64Test, ReadsTheKeyFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("codec.key"));
    // A failed ASSERT leaves only this lambda, not the test. The file is closed when the lambda
    // returns, so the content is on disk before it is read.
    const auto write = [&](const QByteArray &content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    QString error;

    write("# comment\n\nkey=" + QByteArray(255, 'z') + "\niv=000102030405060708090a0b0c0d0e0f\n");
    const auto key = SafeBase64::readKeyFile(path, &error);
    ASSERT_TRUE(key) << qPrintable(error);
    EXPECT_EQ(key->text, QString(255, QLatin1Char('z')));
    EXPECT_EQ(key->iv, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));

    write("key=short\niv=000102030405060708090a0b0c0d0e0f\n");
    EXPECT_FALSE(SafeBase64::readKeyFile(path, &error));
    // The message must not reveal the key text, even when the key is refused.
    EXPECT_FALSE(error.contains(QLatin1String("short")));
    // This iv gives two bytes where 16 are needed.
    write("key=" + QByteArray(64, 'z') + "\niv=0001\n");
    EXPECT_FALSE(SafeBase64::readKeyFile(path, &error));
    EXPECT_FALSE(SafeBase64::readKeyFile(dir.filePath(QStringLiteral("missing")), &error));

    // The repository's development key is the default.
    EXPECT_TRUE(SafeBase64::readKeyFile(SafeBase64::keyFilePath()));
}

TEST(SafeBase64Test, SetKeyReplacesTheFileKey)
{
    const SafeBase64::Key other{QString(40, QLatin1Char('q')), QByteArray(16, '\x07')};
    SafeBase64::setKey(other);
    const auto encoded = SafeBase64::encodeWithString(Ascii);
    // Restored before the first assertion that can leave the test early, so a failure here cannot
    // carry the replaced key into later tests.
    SafeBase64::setKey(std::nullopt);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(SafeBase64::decode(*encoded, other), Ascii);
    EXPECT_NE(SafeBase64::encodeWithString(Ascii), encoded);
}
