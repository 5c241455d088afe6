#pragma once

#include "model/JSONDecodeError.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <vector>

// Typed look-ups in one parsed JSON dictionary. Each answers the value under the key when it has
// the asked kind, else JSONDecodeError::missingValue with the key and whatever stood there
// (nothing for an absent key). Decoders of the service's payloads are written with them.
class JSONDictionary
{
public:
    explicit JSONDictionary(QJsonObject object);
    // The dictionary a value holds, or invalidFormat with the value.
    static JSONDecoded<JSONDictionary> from(const QJsonValue &value);

    const QJsonObject &object() const { return m_object; }
    bool contains(const QString &key) const { return m_object.contains(key); }
    // The raw value; QJsonValue::Undefined for an absent key.
    QJsonValue value(const QString &key) const { return m_object.value(key); }

    // A number whose value is a whole number within the range of a 64-bit integer ("3" and 3.5
    // are not; 3.0 is).
    JSONDecoded<qint64> intValue(const QString &key) const;
    // A JSON boolean; the numbers 0 and 1 are read as false and true as well.
    JSONDecoded<bool> boolValue(const QString &key) const;
    // A JSON text.
    JSONDecoded<QString> stringValue(const QString &key) const;
    // An array whose every element is a dictionary.
    JSONDecoded<std::vector<QJsonObject>> dictionaryArray(const QString &key) const;

    // The whole-number reading of a JSON value that intValue uses.
    static std::optional<qint64> wholeNumber(const QJsonValue &value);

private:
    JSONDecodeError missing(const QString &key) const;

    QJsonObject m_object;
};
