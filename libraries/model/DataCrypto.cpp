/*
 * Enciphers and deciphers data with OpenSSL, under a key passed in or under one key shared by the
 * whole process. The calls without a key argument get the shared one from dataKey, which reads the
 * key file on first use and keeps the outcome, then go through encrypt or decrypt into runCipher
 * like the others. A failure at any of these steps comes back as an empty optional. Calling
 * setDataKey before the first use keeps the file from being read at all.
 */
#include "model/DataCrypto.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QFile>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <memory>
#include <mutex>

FERROW_LOG_TAG("DataCrypto");

const char *const DataCrypto::KeyFileVariable = "FERROW_DATA_KEY_FILE";

namespace {

constexpr int KeyLength = 16; // AES-128
constexpr int BlockLength = 16;

struct KeyState
{
    std::mutex mutex;
    // True with an empty keyText means that a key was looked for and none was usable, as opposed
    // to not having looked yet.
    bool loaded = false;
    std::optional<QByteArray> keyText;
};

KeyState &keyState()
{
    static KeyState state;
    return state;
}

bool usableKey(const QByteArray &keyText)
{
    // The cipher reads 16 bytes straight from this buffer, so a shorter text would be read past
    // its end.
    return keyText.size() >= KeyLength;
}

std::optional<QByteArray> runCipher(bool encrypting, const QByteArray &input, const QByteArray &keyText)
{
    if (!usableKey(keyText))
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context)
        return std::nullopt;
    const auto *key = reinterpret_cast<const unsigned char *>(keyText.constData());
    // ECB takes no initialisation vector; PKCS#7 padding is the cipher's default.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypting ? 1 : 0) != 1)
        return std::nullopt;

    // Padding adds 1 to 16 bytes when enciphering, so one spare block is enough: 5 bytes become
    // 16, and 16 become 32.
    QByteArray output(input.size() + BlockLength, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
        return std::nullopt;
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return std::nullopt; // bad padding or a length that is no multiple of the block
    // Cuts the unused tail: for 5 bytes enciphered, 0 + 16 of the 21 allocated bytes remain.
    output.truncate(written + finalWritten);
    return output;
}

} // namespace

std::optional<QByteArray> DataCrypto::dataWithAES256Encrypt(const QString &text)
{
    return dataWithAES256Encrypt(text.toUtf8());
}

std::optional<QByteArray> DataCrypto::dataWithAES256Encrypt(const QByteArray &data)
{
    const auto key = dataKey();
    if (!key)
        return std::nullopt;
    return encrypt(data, *key);
}

std::optional<QString> DataCrypto::stringWithAES256Decrypt(const QByteArray &data)
{
    const auto key = dataKey();
    if (!key)
        return std::nullopt;
    const auto plain = decrypt(data, *key);
    if (!plain)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the data count as an error instead of
    // being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*plain);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> DataCrypto::encrypt(const QByteArray &data, const QByteArray &keyText)
{
    return runCipher(true, data, keyText);
}

std::optional<QByteArray> DataCrypto::decrypt(const QByteArray &data, const QByteArray &keyText)
{
    return runCipher(false, data, keyText);
}

QString DataCrypto::keyFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable(KeyFileVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return ferrow::Paths::dataFile(QStringLiteral("keys/data-key"));
}

std::optional<QByteArray> DataCrypto::readKeyFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray keyText = file.readLine(256).trimmed();
    if (!usableKey(keyText))
        return std::nullopt;
    return keyText;
}

void DataCrypto::setDataKey(const QByteArray &keyText)
{
    KeyState &state = keyState();
    std::lock_guard lock(state.mutex);
    state.loaded = true;
    state.keyText = usableKey(keyText) ? std::optional<QByteArray>(keyText) : std::nullopt;
}

std::optional<QByteArray> DataCrypto::dataKey()
{
    KeyState &state = keyState();
    std::lock_guard lock(state.mutex);
    if (!state.loaded) {
        // Set before the read, so a missing key is looked for and logged once, not on each call; a
        // file added later goes unnoticed by this process.
        state.loaded = true;
        const QString path = keyFilePath();
        state.keyText = readKeyFile(path);
        if (!state.keyText)
            TLOG_ERROR(QStringLiteral("no usable data key in \"%1\"").arg(path));
    }
    return state.keyText;
}
