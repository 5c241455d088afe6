/*
 * Hashes bytes with SHA-1 and runs AES-256-CBC over whole buffers in memory. Encryption and
 * decryption are one routine, aes256Cbc, told apart by a flag, so length checks and buffer
 * handling are the same both ways.
 */
#include "DWXCrypto.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <memory>

namespace kvt {

namespace {

constexpr int KeySize = 32;
constexpr int BlockSize = 16;

std::optional<QByteArray> aes256Cbc(const QByteArray &data, const QString &key, const QByteArray &iv, bool encrypt)
{
    const QByteArray keyBytes = key.toUtf8();
    // OpenSSL gets bare pointers and reads 32 and 16 bytes from them, so the lengths must be
    // checked first. The key is counted in UTF-8 bytes, not characters.
    if (keyBytes.size() < KeySize || iv.size() != BlockSize)
        return std::nullopt;

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return std::nullopt;
    const auto *keyData = reinterpret_cast<const unsigned char *>(keyBytes.constData());
    const auto *ivData = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyData, ivData, encrypt ? 1 : 0) != 1)
        return std::nullopt;

    // Padding can add up to one block: 16 bytes of input encrypt to 32.
    QByteArray output(data.size() + BlockSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char *>(data.constData()),
                         int(data.size())) != 1)
        return std::nullopt;
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return std::nullopt;
    // Drops the unused tail: decrypting those 32 bytes allocates 48 and keeps 16.
    output.truncate(written + finalWritten);
    return output;
}

} // namespace

QString DWXCryptoStringHexHashedWithSHA1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

std::optional<QByteArray> DWXCryptoAES256Encrypt(const QByteArray &data, const QString &key, const QByteArray &iv)
{
    return aes256Cbc(data, key, iv, true);
}

std::optional<QByteArray> DWXCryptoAES256Decrypt(const QByteArray &data, const QString &key, const QByteArray &iv)
{
    return aes256Cbc(data, key, iv, false);
}

} // namespace kvt
