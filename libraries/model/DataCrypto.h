#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Enciphering of the two things the program keeps under its own data key: the host table
// ("hosts.dat") and the remembered login name ("MCSUsername"). AES-128 in ECB mode with PKCS#7
// padding; the key is the first 16 bytes of the data key text. The names keep the "AES256" of
// the stored formats' history although the cipher is AES-128.
//
// The data key text is a setting, not a constant of the code: it is read from a key file on
// first use — the file named by the environment variable FERROW_DATA_KEY_FILE, else
// "keys/data-key" among the files installed with the program. The repository carries a
// development key for the local service. The key is never logged.
class DataCrypto
{
public:
    // Name of the environment variable that overrides the key file's path.
    static const char *const KeyFileVariable;

    // The UTF-8 bytes of `text` enciphered under the data key; none when the cipher fails.
    static std::optional<QByteArray> dataWithAES256Encrypt(const QString &text);
    // `data` enciphered under the data key; none when the cipher fails (no usable key).
    static std::optional<QByteArray> dataWithAES256Encrypt(const QByteArray &data);
    // `data` deciphered under the data key and read as UTF-8; none for a wrong key, bad padding,
    // a length that is no multiple of 16 or bytes that are no valid UTF-8.
    static std::optional<QString> stringWithAES256Decrypt(const QByteArray &data);

    // The same operations under an explicit key text (at least 16 bytes; only the first 16
    // count), for callers that hold the key themselves, such as a tool that enciphers a host table.
    static std::optional<QByteArray> encrypt(const QByteArray &data, const QByteArray &keyText);
    static std::optional<QByteArray> decrypt(const QByteArray &data, const QByteArray &keyText);

    // Path of the key file: $FERROW_DATA_KEY_FILE, else the installed "keys/data-key".
    static QString keyFilePath();
    // Reads a key text from `path`: the file's first line, trimmed; none when the file cannot
    // be read or holds fewer than 16 characters.
    static std::optional<QByteArray> readKeyFile(const QString &path);
    // Replaces the data key for this process (tests, and programs that load it themselves).
    static void setDataKey(const QByteArray &keyText);

private:
    static std::optional<QByteArray> dataKey();
};
