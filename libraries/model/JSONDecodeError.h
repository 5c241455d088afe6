#pragma once

#include "core/Result.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The failure of a typed look-up in a JSON dictionary, or of a decoder built on those look-ups:
// either a value that had to be a dictionary was not one, or a key held no value of the asked
// kind. Used by payloads the program reads field by field (push events, search results).
class JSONDecodeError
{
public:
    enum class Kind { invalidFormat, missingValue };

    // `json` is not a dictionary (or otherwise cannot be read); it is carried as it was.
    static JSONDecodeError invalidFormat(const QJsonValue &json);
    // The look-up of `key` found no value of its kind; `actualValue` is what stood there, or
    // none when the key was absent.
    static JSONDecodeError missingValue(const QString &key, const std::optional<QJsonValue> &actualValue);

    Kind kind() const { return m_kind; }
    // The offending value of invalidFormat.
    const QJsonValue &json() const { return m_json; }
    // The key and the value found of missingValue.
    const QString &key() const { return m_key; }
    const std::optional<QJsonValue> &actualValue() const { return m_actualValue; }

    // One line for logs: "invalidFormat(json: …)" or "missingValue(key: "…", actualValue: …)".
    // Long values are cut, so that a hostile payload cannot flood the log.
    QString description() const;

    friend bool operator==(const JSONDecodeError &, const JSONDecodeError &) = default;

private:
    JSONDecodeError() = default;

    Kind m_kind = Kind::invalidFormat;
    QJsonValue m_json;
    QString m_key;
    std::optional<QJsonValue> m_actualValue;
};

// A decoded value or the error that stopped its decoding.
//
//   const JSONDecoded<qint64> id = dictionary.intValue(QStringLiteral("id"));
//   if (!id)
//       return id.error();
//   use(*id);
template <typename T>
using JSONDecoded = ferrow::Result<T, JSONDecodeError>;
