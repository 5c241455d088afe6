#include "SafeBase64.h"

#include "DWXCrypto.h"
#include "ReverseAdditions.h"
#include "Smaz.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QFile>
#include <QStringDecoder>

#include <mutex>

FERROW_LOG_TAG("SafeBase64");

namespace kvt {

namespace {

// The codec's working buffer; the service uses the same bound.
constexpr int BufferSize = 4096;
constexpr int CipherKeyLength = 32;
constexpr int IvLength = 16;

struct KeyState
{
    std::mutex mutex;
    bool fileRead = false;
    std::optional<SafeBase64::Key> fromFile;
    std::optional<SafeBase64::Key> overridden;
};

KeyState &keyState()
{
    static KeyState state;
    return state;
}

// The cipher key text: the SHA-1 digest of the key text in hexadecimal; the cipher takes its
// first 32 characters.
QString cipherKey(const SafeBase64::Key &key)
{
    return DWXCryptoStringHexHashedWithSHA1(key.text.toUtf8());
}

} // namespace

const char *const SafeBase64::KeyFileVariable = "FERROW_PATH_CODEC_KEY_FILE";

std::optional<QString> SafeBase64::encodeWithString(const QString &text)
{
    const auto key = currentKey();
    if (!key)
        return std::nullopt;
    return encode(text, *key);
}

std::optional<QString> SafeBase64::decodeWithString(const QString &encoded)
{
    const auto key = currentKey();
    if (!key)
        return std::nullopt;
    return decode(encoded, *key);
}

std::optional<QString> SafeBase64::encode(const QString &text, const Key &key)
{
    const auto cipherText = DWXCryptoAES256Encrypt(text.toUtf8(), cipherKey(key), key.iv);
    if (!cipherText)
        return std::nullopt;

    QByteArray compressed(BufferSize, '\0');
    const int length = smaz_compress(cipherText->constData(), int(cipherText->size()), compressed.data(), BufferSize);
    if (length < 0 || length > BufferSize) {
        TLOG_WARN(QStringLiteral("a path of %1 bytes is too long for an identifier").arg(text.toUtf8().size()));
        return std::nullopt;
    }
    compressed.truncate(length);

    QString base64 = QString::fromLatin1(compressed.toBase64());
    base64.remove(QLatin1Char('='));
    base64.replace(QLatin1Char('+'), QLatin1Char('-'));
    base64.replace(QLatin1Char('/'), QLatin1Char('_'));
    return reverseString(base64);
}

std::optional<QString> SafeBase64::decode(const QString &encoded, const Key &key)
{
    QString base64 = reverseString(encoded);
    if (const qsizetype remainder = base64.size() % 4; remainder != 0)
        base64.append(QString(4 - remainder, QLatin1Char('=')));
    base64.replace(QLatin1Char('-'), QLatin1Char('+'));
    base64.replace(QLatin1Char('_'), QLatin1Char('/'));

    // Outside Latin-1 there is no Base64 alphabet; such a text cannot be an identifier.
    for (const QChar c : std::as_const(base64)) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;

    QByteArray cipherText(BufferSize, '\0');
    const int length = smaz_decompress(decoded.decoded.constData(), int(decoded.decoded.size()), cipherText.data(), BufferSize);
    if (length < 0 || length > BufferSize)
        return std::nullopt;
    cipherText.truncate(length);

    const auto plain = DWXCryptoAES256Decrypt(cipherText, cipherKey(key), key.iv);
    if (!plain)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*plain);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

QString SafeBase64::keyFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable(KeyFileVariable);
    return fromEnvironment.isEmpty() ? ferrow::Paths::dataFile(QStringLiteral("keys/path-codec")) : fromEnvironment;
}

std::optional<SafeBase64::Key> SafeBase64::readKeyFile(const QString &path, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::optional<Key> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the key file %1").arg(path));

    std::optional<QString> text;
    std::optional<QByteArray> iv;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("key=")))
            text = line.mid(4);
        else if (line.startsWith(QLatin1String("iv=")))
            iv = QByteArray::fromHex(line.mid(3).toLatin1());
    }
    if (!text || text->size() < CipherKeyLength)
        return fail(QStringLiteral("the key file %1 holds no key text of at least %2 characters").arg(path, QString::number(CipherKeyLength)));
    if (!iv || iv->size() != IvLength)
        return fail(QStringLiteral("the key file %1 holds no initialisation vector of %2 bytes").arg(path, QString::number(IvLength)));
    return Key{*text, *iv};
}

std::optional<SafeBase64::Key> SafeBase64::currentKey()
{
    KeyState &state = keyState();
    std::lock_guard lock(state.mutex);
    if (state.overridden)
        return state.overridden;
    if (!state.fileRead) {
        state.fileRead = true;
        QString error;
        state.fromFile = readKeyFile(keyFilePath(), &error);
        if (!state.fromFile)
            TLOG_ERROR(QStringLiteral("no path identifiers can be made: %1").arg(error));
    }
    return state.fromFile;
}

void SafeBase64::setKey(const std::optional<Key> &key)
{
    KeyState &state = keyState();
    std::lock_guard lock(state.mutex);
    state.overridden = key;
}

} // namespace kvt
