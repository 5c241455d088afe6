#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kvt {

// The keyed path codec: the service accepts, in place of an item identifier, the item's path
// enciphered (AES-256-CBC), compressed (smaz), written in URL-safe Base64 without padding and
// reversed. The same steps backwards read values the service sends in this form.
//
// The key text and the initialisation vector are shared with the service and are settings, not
// constants of the code: they are read on first use from a key file — the one named by the
// environment variable FERROW_PATH_CODEC_KEY_FILE, else the one the build configured (the
// repository's development values, which the local service uses too). Keys are never logged.
//
// Key file: lines "key=<key text>" and "iv=<32 hexadecimal digits>"; blank lines and lines
// beginning with "#" are skipped.
class SafeBase64
{
public:
    struct Key
    {
        QString text;  // the key text; the cipher key is the first 32 digits of its SHA-1
        QByteArray iv; // 16 bytes
    };

    SafeBase64() = delete;

    static const char *const KeyFileVariable;

    // The identifier of a text; none when there is no usable key, the cipher fails, or the
    // compressed cipher text would not fit the codec's 4,096 bytes (paths of about 4,000 bytes).
    static std::optional<QString> encodeWithString(const QString &text);
    // The text of an identifier; none for anything that is not an identifier made under the
    // same key (bad Base64, damaged compression, failed decipherment, invalid UTF-8).
    static std::optional<QString> decodeWithString(const QString &encoded);

    static std::optional<QString> encode(const QString &text, const Key &key);
    static std::optional<QString> decode(const QString &encoded, const Key &key);

    // $FERROW_PATH_CODEC_KEY_FILE, else the installed "keys/path-codec".
    static QString keyFilePath();
    // None (with the reason in `error`, never the key) when the file cannot be read, lacks a
    // line, has a key text shorter than 32 characters or an IV that is not 16 bytes.
    static std::optional<Key> readKeyFile(const QString &path, QString *error = nullptr);
    // The key of this process: the one set with setKey(), else the key file's (read once).
    static std::optional<Key> currentKey();
    // Replaces the key for this process; none goes back to the key file.
    static void setKey(const std::optional<Key> &key);
};

} // namespace kvt
