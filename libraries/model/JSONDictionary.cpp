#include "model/JSONDictionary.h"

#include <QJsonArray>

#include <cmath>

JSONDictionary::JSONDictionary(QJsonObject object)
    : m_object(std::move(object))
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
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    constexpr double Limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || std::trunc(number) != number || number < -Limit || number >= Limit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

JSONDecodeError JSONDictionary::missing(const QString &key) const
{
    const auto found = m_object.constFind(key);
    if (found == m_object.constEnd())
        return JSONDecodeError::missingValue(key, std::nullopt);
    return JSONDecodeError::missingValue(key, *found);
}

JSONDecoded<qint64> JSONDictionary::intValue(const QString &key) const
{
    if (const auto number = wholeNumber(m_object.value(key)))
        return *number;
    return missing(key);
}

JSONDecoded<bool> JSONDictionary::boolValue(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == 0.0 || number == 1.0)
            return number == 1.0;
    }
    return missing(key);
}

JSONDecoded<QString> JSONDictionary::stringValue(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isString())
        return value.toString();
    return missing(key);
}

JSONDecoded<std::vector<QJsonObject>> JSONDictionary::dictionaryArray(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (!value.isArray())
        return missing(key);
    std::vector<QJsonObject> dictionaries;
    const QJsonArray array = value.toArray();
    dictionaries.reserve(size_t(array.size()));
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return missing(key);
        dictionaries.push_back(element.toObject());
    }
    return dictionaries;
}
