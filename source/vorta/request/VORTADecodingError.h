#pragma once

#include "core/Error.h"

#include <QJsonObject>
#include <QString>

#include <limits>
#include <optional>

namespace ferrow {

// The failure of decoding a gateway record from JSON: a missing key, a null, a value of another
// kind, or a value the record does not know. Carried as an Error of its own domain; its
// userInfo holds the key ("codingPath") and the decoder's own text ("debugDescription").
class VORTADecodingError
{
public:
    static const QString Domain;              // "VORTADecodingError"
    static const QString CodingPathKey;       // QString
    static const QString DebugDescriptionKey; // QString

    enum Code { keyNotFound = 1, valueNotFound = 2, typeMismatch = 3, dataCorrupted = 4 };

    static Error make(Code code, const QString &codingPath, const QString &debugDescription);
    static QString debugDescription(const Error &error);
};

// Reads the members of one JSON object in order and keeps the first failure; later reads after
// a failure answer empty values. Numbers are read as the record's types: whole numbers in range
// for the integer members, any number for a Float.
class VORTAJSONReader
{
public:
    explicit VORTAJSONReader(QJsonObject object) : m_object(std::move(object)) {}

    QString string(const QString &key);
    qint64 integer(const QString &key, qint64 minimum, qint64 maximum);
    int int32(const QString &key) { return int(integer(key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())); }
    qint64 int64(const QString &key) { return integer(key, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()); }
    float floatValue(const QString &key);

    const std::optional<Error> &error() const { return m_error; }
    void fail(Error error);

private:
    // The value under `key`, or none after recording why there is none.
    std::optional<QJsonValue> present(const QString &key);

    QJsonObject m_object;
    std::optional<Error> m_error;
};

} // namespace ferrow
