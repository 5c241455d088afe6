/*
 * Looks keys up in one JSON object and turns what stands there into typed values. Each look-up
 * ends in JSONKey::findIn. The required readers test the kind of the raw value themselves and hand
 * a failure to missing(), while the optional readers pass the raw value, Undefined for an absent
 * key, straight to MCSValueTransformer. No look-up changes the object, so a key can be read again
 * with the same result.
 */
#include "model/JSONDictionary.h"

#include "model/MCSValueTransformer.h"

#include <cmath>

QJsonObject::const_iterator JSONKey::findIn(const QJsonObject &object) const
{
    return m_text ? object.constFind(*m_text) : object.constFind(QLatin1StringView(m_latin1));
}

QString JSONKey::text() const
{
    return m_text ? *m_text : QString::fromLatin1(m_latin1);
}

JSONDictionary::JSONDictionary(QJsonObject object)
    : m_object(std::move(object))
{
}

// toObject() gives an empty object for any other kind of value, so look-ups need no check of their
// own; m_present is what tells such a reader from one made from {}.
JSONDictionary::JSONDictionary(const QJsonValue &value)
    : m_object(value.toObject())
    , m_present(value.isObject())
{
}

JSONDecoded<JSONDictionary> JSONDictionary::from(const QJsonValue &value)
{
    if (!value.isObject())
        return JSONDecodeError::invalidFormat(value);
    return JSONDictionary(value.toObject());
}

std::optional<qint64> JSONDictionary::wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt keeps integers written without fraction or exponent exactly; everything else arrives
    // as a double and must be whole and inside the range before it is converted.
    const QVariant variant = value.toVariant();
    // Taking this branch first keeps large integers exact: 9007199254740993 has no double of its
    // own and would come back as 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    constexpr double Limit = 9223372036854775808.0; // 2^63
    // 2^63 is one past the largest qint64, so the upper bound is excluded, while -2^63 fits and is
    // let through. The test must precede the cast, which is undefined for a value out of range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -Limit || number >= Limit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool JSONDictionary::contains(JSONKey key) const
{
    return key.findIn(m_object) != m_object.constEnd();
}

QJsonValue JSONDictionary::value(JSONKey key) const
{
    const auto found = key.findIn(m_object);
    return found == m_object.constEnd() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(*found);
}

JSONDecodeError JSONDictionary::missing(JSONKey key) const
{
    const auto found = key.findIn(m_object);
    if (found == m_object.constEnd())
        return JSONDecodeError::missingValue(key.text(), std::nullopt);
    return JSONDecodeError::missingValue(key.text(), *found);
}

JSONDecoded<qint64> JSONDictionary::intValue(JSONKey key) const
{
    if (const auto number = wholeNumber(value(key)))
        return *number;
    return missing(key);
}

JSONDecoded<bool> JSONDictionary::boolValue(JSONKey key) const
{
    const QJsonValue found = value(key);
    if (found.isBool())
        return found.toBool();
    if (found.isDouble()) {
        const double number = found.toDouble();
        // Any other number is refused: 2 ends in missing() with 2 as the value found.
        if (number == 0.0 || number == 1.0)
            return number == 1.0;
    }
    return missing(key);
}

JSONDecoded<QString> JSONDictionary::stringValue(JSONKey key) const
{
    const QJsonValue found = value(key);
    if (found.isString())
        return found.toString();
    return missing(key);
}

JSONDecoded<std::vector<QJsonObject>> JSONDictionary::dictionaryArray(JSONKey key) const
{
    const QJsonValue found = value(key);
    if (!found.isArray())
        return missing(key);
    std::vector<QJsonObject> dictionaries;
    const QJsonArray elements = found.toArray();
    dictionaries.reserve(size_t(elements.size()));
    for (const QJsonValue &element : elements) {
        // One element of another kind fails the whole look-up, and the error carries the full
        // array, not the element. An empty array succeeds with an empty list.
        if (!element.isObject())
            return missing(key);
        dictionaries.push_back(element.toObject());
    }
    return dictionaries;
}

std::optional<QJsonObject> JSONDictionary::dictionary(JSONKey key) const
{
    return MCSValueTransformer::dictionaryFromObject(value(key));
}

std::optional<QJsonArray> JSONDictionary::array(JSONKey key) const
{
    return MCSValueTransformer::arrayFromObject(value(key));
}

std::optional<QString> JSONDictionary::string(JSONKey key) const
{
    return MCSValueTransformer::stringFromObject(value(key));
}

std::optional<MCSNumber> JSONDictionary::number(JSONKey key) const
{
    return MCSValueTransformer::numberFromObject(value(key));
}

std::optional<QDateTime> JSONDictionary::date(JSONKey key) const
{
    return MCSValueTransformer::dateFromObject(value(key));
}

bool JSONDictionary::boolean(JSONKey key) const
{
    return MCSValueTransformer::boolFromObject(value(key));
}
