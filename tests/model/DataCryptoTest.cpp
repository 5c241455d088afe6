/*
 * Exercises the AES-256 helpers of DataCrypto: round trips, padding, block behaviour, key handling
 * and refused input. The key set by setDataKey is state shared by the whole class;
 * dataWithAES256Encrypt and stringWithAES256Decrypt work with it, while encrypt and decrypt take a
 * key as an argument. The fixture therefore sets a known key before each test. Failures come back
 * as an empty optional.
 */
#include "model/DataCrypto.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>


namespace {

const QByteArray TestKey = QByteArrayLiteral("k3yT3xtOfTh1rtyTw0Ch4rsAbcdEf012");

class DataCryptoTest : public ::testing::Test
{
protected:
    // Needed before each test because the key outlives a test: UnusableKeyGivesNone leaves a
    // five-character key behind, which would break whichever test ran next.
    void SetUp() override { DataCrypto::setDataKey(TestKey); }
};

TEST_F(DataCryptoTest, EncryptThenDecryptRoundTrips)
{
    // The second and third texts are exactly 16 bytes long, the case where padding must add a
    // whole extra block. The last mixes in kana, whose UTF-8 length differs from its QString
    // length.
    const QStringList texts = {
        QString(),
        QStringLiteral("user@example.com"),
        QStringLiteral("exactly sixteen!"),
        QString::fromUtf8("{\"localhost\":{\"scheme\":\"http\"}} \xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"),
    };
    for (const QString &text : texts) {
        const auto cipher = DataCrypto::dataWithAES256Encrypt(text);
        ASSERT_TRUE(cipher) << text.toStdString();
        const qsizetype plainLength = text.toUtf8().size();
        // Padding adds 1 to 16 bytes, and these three checks together leave one possible size. For
        // 16 bytes of text it must be a multiple of 16, above 16 and at most 32, so 32.
        EXPECT_EQ(cipher->size() % 16, 0);
        EXPECT_GT(cipher->size(), plainLength);
        EXPECT_LE(cipher->size(), plainLength + 16);
        EXPECT_EQ(DataCrypto::stringWithAES256Decrypt(*cipher), text);
    }
}

TEST_F(DataCryptoTest, EmptyTextEnciphersToOneBlock)
{
    const auto cipher = DataCrypto::dataWithAES256Encrypt(QString());
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 16);
    // Empty text must come back as a present, empty string; an absent result would not compare
    // equal.
    EXPECT_EQ(DataCrypto::stringWithAES256Decrypt(*cipher), QString());
}

TEST_F(DataCryptoTest, EcbIsDeterministicPerBlock)
{
    const QByteArray block = QByteArrayLiteral("0123456789abcdef");
    const auto once = DataCrypto::dataWithAES256Encrypt(block + block);
    ASSERT_TRUE(once);
    EXPECT_EQ(once, DataCrypto::dataWithAES256Encrypt(block + block));
    // ECB enciphers each block by itself, so equal plaintext blocks give equal cipher blocks. A
    // chained mode would fail here.
    EXPECT_EQ(once->mid(0, 16), once->mid(16, 16));
}

TEST_F(DataCryptoTest, WrongKeyOrBadInputGivesNone)
{
    const auto cipher = DataCrypto::dataWithAES256Encrypt(QStringLiteral("remembered-login"));
    ASSERT_TRUE(cipher);
    // 15 bytes are not a whole block, and no bytes at all cannot hold even the padding block that
    // empty text produces.
    EXPECT_FALSE(DataCrypto::stringWithAES256Decrypt(cipher->left(15)));
    EXPECT_FALSE(DataCrypto::stringWithAES256Decrypt(QByteArray()));

    QByteArray otherKey = TestKey;
    otherKey[0] = 'X';
    // A wrong key gives none unless the garbage happens to end in valid padding; this pair of key
    // and text is fixed, so the outcome is too.
    EXPECT_FALSE(DataCrypto::decrypt(*cipher, otherKey));

    // Deciphering that succeeds but yields invalid UTF-8 also gives none.
    const auto notUtf8 = DataCrypto::dataWithAES256Encrypt(QByteArray("\xFF\xFE\xFD", 3));
    ASSERT_TRUE(notUtf8);
    EXPECT_FALSE(DataCrypto::stringWithAES256Decrypt(*notUtf8));
}

TEST_F(DataCryptoTest, OnlyTheFirstSixteenKeyCharactersCount)
{
    const QByteArray plain = QByteArrayLiteral("hosts table");
    QByteArray tailChanged = TestKey;
    // Replaces characters 16 to 31 and leaves 0 to 15 alone. The cipher must stay the same, while
    // the change to index 15 further down, the last character that counts, must alter it.
    for (int i = 16; i < 32; ++i)
        tailChanged[i] = 'Z';
    EXPECT_EQ(DataCrypto::encrypt(plain, TestKey), DataCrypto::encrypt(plain, tailChanged));
    QByteArray headChanged = TestKey;
    headChanged[15] = 'Z';
    EXPECT_NE(DataCrypto::encrypt(plain, TestKey), DataCrypto::encrypt(plain, headChanged));
}

TEST_F(DataCryptoTest, UnusableKeyGivesNone)
{
    DataCrypto::setDataKey(QByteArrayLiteral("short"));
    EXPECT_FALSE(DataCrypto::dataWithAES256Encrypt(QStringLiteral("x")));
    // This key has 15 characters, one fewer than the sixteen that count.
    EXPECT_FALSE(DataCrypto::encrypt("x", QByteArrayLiteral("fifteen-chars!!")));
}

TEST_F(DataCryptoTest, KeyFileIsReadFromItsFirstLine)
{
    const QString dir = ferrow::test::scratchDir(QStringLiteral("data-key"));
    const QString path = dir + QStringLiteral("/data.key");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(TestKey + "\n# comment lines after the key are ignored\n");
    // Closing flushes the buffered bytes; without it readKeyFile could find the file still empty.
    file.close();
    // The result must equal the key exactly, so the line break after it is not part of what is
    // returned.
    EXPECT_EQ(DataCrypto::readKeyFile(path), TestKey);
    EXPECT_FALSE(DataCrypto::readKeyFile(dir + QStringLiteral("/missing.key")));

    // The development key that ships in the repository is usable.
    const auto development = DataCrypto::readKeyFile(DataCrypto::keyFilePath());
    ASSERT_TRUE(development);
    EXPECT_EQ(development->size(), 32);
}

} // namespace
