#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class MCSItemPropertyType;
class MCSItemPropertyValue;

// One request for one property value of an item: create (POST), change (PUT) or remove
// (DELETE), with the dictionary sent along.
class MCSPropertyValueRequestParameter
{
public:
    enum class Type : quint8 {
        Post = 0,
        Put = 1,
        Delete = 2,
    };

    MCSPropertyValueRequestParameter(Type type, QJsonObject parameters);

    static MCSPropertyValueRequestParameter typePostWithParameters(QJsonObject parameters);
    static MCSPropertyValueRequestParameter typePutWithParameters(QJsonObject parameters);
    static MCSPropertyValueRequestParameter typeDeleteWithParameters(QJsonObject parameters);

    // The request that turns the item's current value (absent when it has none) into the new
    // text (absent or empty to clear it): PUT, DELETE, POST, or none when there is nothing to
    // send. None as well when the property type lacks its type, identifier or name, or the
    // current value its identifier, since the service could not act on such a request.
    static std::optional<MCSPropertyValueRequestParameter> requestParameterWithType(
        const MCSItemPropertyType &propertyType, const std::optional<MCSItemPropertyValue> &currentValue,
        const std::optional<QString> &newValue);

    Type type() const { return m_type; }
    const QJsonObject &parameters() const { return m_parameters; }

    friend bool operator==(const MCSPropertyValueRequestParameter &, const MCSPropertyValueRequestParameter &) = default;

private:
    Type m_type;
    QJsonObject m_parameters;
};
