#pragma once

#include "model/JSONDecodeError.h"
#include "model/MCSNumber.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// The key of a look-up in a JSON dictionary: a literal ("id", read as Latin-1) or a text. It
// refers to what it was made from, so it lives no longer than the call it is passed to.
class JSONKey
{
public:
    JSONKey(const char *latin1) : m_latin1(latin1) {}
    JSONKey(const QString &text) : m_text(&text) {}

    QJsonObject::const_iterator findIn(const QJsonObject &object) const;
    QString text() const;

private:
    const char *m_latin1 = nullptr;
    const QString *m_text = nullptr;
};

// Reads the keys of one JSON dictionary of the service. Two kinds of look-up:
//
// - required values (intValue, boolValue, stringValue, dictionaryArray) answer the value under
//   the key when it has the asked kind, else JSONDecodeError::missingValue with the key and
//   whatever stood there (nothing for an absent key). Decoders that must refuse a payload of
//   the wrong shape (push events, search results) are written with them.
// - optional values (dictionary, array, string, number, date, boolean) hand the value on with
//   MCSValueTransformer's coercions: absent and null give none silently, a value of another
//   kind gives none and one warning line. The model's records are read with them.
//
// A reader made from a value that is no dictionary (absent, null, another kind) reads every
// key as absent.
class JSONDictionary
{
public:
    explicit JSONDictionary(QJsonObject object);
    explicit JSONDictionary(const QJsonValue &value);
    // The dictionary a value holds, or invalidFormat with the value.
    static JSONDecoded<JSONDictionary> from(const QJsonValue &value);

    // Whether the reader was made from a dictionary.
    bool isPresent() const { return m_present; }
    const QJsonObject &object() const { return m_object; }
    bool contains(JSONKey key) const;
    // The raw value; QJsonValue::Undefined for an absent key.
    QJsonValue value(JSONKey key) const;

    // Required values.
    // A number whose value is a whole number within the range of a 64-bit integer ("3" and 3.5
    // are not; 3.0 is).
    JSONDecoded<qint64> intValue(JSONKey key) const;
    // A JSON boolean; the numbers 0 and 1 are read as false and true as well.
    JSONDecoded<bool> boolValue(JSONKey key) const;
    // A JSON text.
    JSONDecoded<QString> stringValue(JSONKey key) const;
    // An array whose every element is a dictionary.
    JSONDecoded<std::vector<QJsonObject>> dictionaryArray(JSONKey key) const;

    // Optional values.
    std::optional<QJsonObject> dictionary(JSONKey key) const;
    std::optional<QJsonArray> array(JSONKey key) const;
    std::optional<QString> string(JSONKey key) const;
    std::optional<MCSNumber> number(JSONKey key) const;
    std::optional<QDateTime> date(JSONKey key) const;
    bool boolean(JSONKey key) const;

    // The whole-number reading of a JSON value that intValue uses.
    static std::optional<qint64> wholeNumber(const QJsonValue &value);

private:
    JSONDecodeError missing(JSONKey key) const;

    QJsonObject m_object;
    bool m_present = true;
};
