#include "DWXCrypto.h"
#include "KVTValueTransformer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kvt;

TEST(KVTValueTransformer, TakesOnlyValuesOfTheAskedKind)
{
    const QJsonValue missing;
    const QJsonValue null(QJsonValue::Null);
    const QJsonValue text(QStringLiteral("42"));
    const QJsonValue number(42);
    const QJsonValue truth(true);
    const QJsonValue object(QJsonObject{{QStringLiteral("a"), 1}});
    const QJsonValue array(QJsonArray{1, 2});

    EXPECT_TRUE(isNull(missing));
    EXPECT_TRUE(isNull(null));
    EXPECT_FALSE(isNull(text));

    EXPECT_EQ(KVTValueTransformer::stringFromObject(text), QStringLiteral("42"));
    EXPECT_FALSE(KVTValueTransformer::stringFromObject(null));
    EXPECT_FALSE(KVTValueTransformer::stringFromObject(number));
    EXPECT_EQ(KVTValueTransformer::numberFromObject(number), 42.0);
    EXPECT_FALSE(KVTValueTransformer::numberFromObject(text));
    EXPECT_EQ(KVTValueTransformer::numberFromObject(truth), 1.0);
    EXPECT_TRUE(KVTValueTransformer::dictionaryFromObject(object));
    EXPECT_FALSE(KVTValueTransformer::dictionaryFromObject(array));
    EXPECT_TRUE(KVTValueTransformer::arrayFromObject(array));
    EXPECT_FALSE(KVTValueTransformer::arrayFromObject(object));
}

TEST(KVTValueTransformer, BoolAndUnsignedReadNumbersOnly)
{
    EXPECT_TRUE(KVTValueTransformer::boolFromObject(QJsonValue(2)));
    EXPECT_TRUE(KVTValueTransformer::boolFromObject(QJsonValue(true)));
    EXPECT_FALSE(KVTValueTransformer::boolFromObject(QJsonValue(0)));
    EXPECT_FALSE(KVTValueTransformer::boolFromObject(QJsonValue(QStringLiteral("YES"))));
    EXPECT_FALSE(KVTValueTransformer::boolFromObject(QJsonValue(QStringLiteral("true"))));
    EXPECT_FALSE(KVTValueTransformer::boolFromObject(QJsonValue(QJsonValue::Null)));

    EXPECT_EQ(KVTValueTransformer::uintFromObject(QJsonValue(-1)), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(KVTValueTransformer::uintFromObject(QJsonValue(qint64(1) << 53)), quint64(1) << 53);
    EXPECT_EQ(KVTValueTransformer::uintFromObject(QJsonValue(7.9)), 7u);
    EXPECT_EQ(KVTValueTransformer::uintFromObject(QJsonValue(QStringLiteral("7"))), 0u);
    EXPECT_EQ(KVTValueTransformer::uintFromObject(QJsonValue()), 0u);

    EXPECT_EQ(KVTValueTransformer::stringFromBool(true), QStringLiteral("YES"));
    EXPECT_EQ(KVTValueTransformer::stringFromBool(false), QStringLiteral("NO"));
}

// Expected values come from `sha1sum` and `openssl enc -aes-256-cbc`.
TEST(DWXCrypto, Sha1MatchesSha1sum)
{
    EXPECT_EQ(DWXCryptoStringHexHashedWithSHA1(QByteArray()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(DWXCryptoStringHexHashedWithSHA1("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(DWXCryptoStringHexHashedWithSHA1(QStringLiteral("日本語").toUtf8()),
              QStringLiteral("c12140a0ffb4e56481b4fe0a7a25040c2eafa9ca"));
}

TEST(DWXCrypto, Aes256CbcMatchesOpenssl)
{
    // Only the first 32 bytes of the key text count.
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdefXYZ");
    const QByteArray iv = "abcdefghijklmnop";

    const auto path = DWXCryptoAES256Encrypt("Ferrow path /Projects/report.pdf", key, iv);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->toHex(), QByteArray("7e3d45ae827cdedde95ef79af97560b64f91f9f5ccfd700274461942e11aa342"
                                        "d3c08472a43ace0e75f56a962520b3c2"));

    const QByteArray block = "0123456789ABCDEF";
    const auto encrypted = DWXCryptoAES256Encrypt(block, key, iv);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 32); // a full block of padding
    EXPECT_EQ(encrypted->toHex(), QByteArray("7ec9a910bdc837aab2e7e9918ee45a9c76bb0a6e790cbf89030007174a4f3b71"));
    EXPECT_EQ(DWXCryptoAES256Decrypt(*encrypted, key, iv), block);
}

TEST(DWXCrypto, BadKeysAndPaddingGiveNothing)
{
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray iv = "abcdefghijklmnop";
    const auto encrypted = DWXCryptoAES256Encrypt("secret path", key, iv);
    ASSERT_TRUE(encrypted);

    const auto wrongKey = DWXCryptoAES256Decrypt(*encrypted, QStringLiteral("ffffffffffffffffffffffffffffffff"), iv);
    EXPECT_TRUE(!wrongKey || *wrongKey != QByteArray("secret path"));
    EXPECT_FALSE(DWXCryptoAES256Decrypt(encrypted->left(15), key, iv));
    EXPECT_FALSE(DWXCryptoAES256Encrypt("x", QStringLiteral("short key"), iv));
    EXPECT_FALSE(DWXCryptoAES256Encrypt("x", key, "short iv"));
}
