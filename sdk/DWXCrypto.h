#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kvt {

// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
QString DWXCryptoStringHexHashedWithSHA1(const QByteArray &data);

// AES-256 in CBC mode with PKCS#7 padding. The key bytes are the first 32 bytes of the key
// text's UTF-8 form; the initialisation vector is 16 bytes. A key shorter than 32 bytes, a
// vector of another length and every cipher failure (wrong padding on decryption, say) give
// none. Nothing is logged: the inputs are secrets.
std::optional<QByteArray> DWXCryptoAES256Encrypt(const QByteArray &data, const QString &key, const QByteArray &iv);
std::optional<QByteArray> DWXCryptoAES256Decrypt(const QByteArray &data, const QString &key, const QByteArray &iv);

} // namespace kvt
