/*
 * Decides which request brings a property value from its current state to the edited text, and
 * builds the dictionary for it. The choice rests on two facts: whether a value exists now and
 * whether the new text is non-empty. The three factories only tag a dictionary with its request
 * type; the checks are made in requestParameterWithType alone.
 */
#include "model/MCSPropertyValueRequestParameter.h"

#include "model/MCSItemPropertyType.h"
#include "model/MCSItemPropertyValue.h"

#include "core/Log.h"

FERROW_LOG_TAG("MCSPropertyValueRequestParameter");

MCSPropertyValueRequestParameter::MCSPropertyValueRequestParameter(Type type, QJsonObject parameters)
    : m_type(type)
    , m_parameters(std::move(parameters))
{
}

MCSPropertyValueRequestParameter MCSPropertyValueRequestParameter::typePostWithParameters(QJsonObject parameters)
{
    return MCSPropertyValueRequestParameter(Type::Post, std::move(parameters));
}

MCSPropertyValueRequestParameter MCSPropertyValueRequestParameter::typePutWithParameters(QJsonObject parameters)
{
    return MCSPropertyValueRequestParameter(Type::Put, std::move(parameters));
}

MCSPropertyValueRequestParameter MCSPropertyValueRequestParameter::typeDeleteWithParameters(QJsonObject parameters)
{
    return MCSPropertyValueRequestParameter(Type::Delete, std::move(parameters));
}

std::optional<MCSPropertyValueRequestParameter> MCSPropertyValueRequestParameter::requestParameterWithType(
    const MCSItemPropertyType &propertyType, const std::optional<MCSItemPropertyValue> &currentValue,
    const std::optional<QString> &newValue)
{
    const bool hasNewValue = newValue && !newValue->isEmpty();
    // Nothing stored and nothing entered is an ordinary case, so it leaves before the completeness
    // check and logs no warning.
    if (!currentValue && !hasNewValue)
        return std::nullopt;
    // The dereferences below depend on this check. The current value's identifier matters only
    // when there is a current value.
    if (!propertyType.type() || !propertyType.identifier() || !propertyType.name()
        || (currentValue && !currentValue->identifier())) {
        TLOG_WARN(QStringLiteral("incomplete property; no request built"));
        return std::nullopt;
    }
    // The key depends on the property's type: a type "date" would send its text under
    // "date_value".
    const QString valueKey = QStringLiteral("%1_value").arg(*propertyType.type());
    const QString &name = *propertyType.name();
    // The two texts are not compared, so an unchanged text is sent as a PUT too.
    if (currentValue && hasNewValue) {
        // Here "id" is the identifier of the stored value, not that of the property type.
        return typePutWithParameters({{valueKey, *newValue},
                                      {QStringLiteral("id"), currentValue->identifier()->toJson()},
                                      {QStringLiteral("name"), name}});
    }
    // Reached only when the new text is absent or empty, so clearing a field removes the stored
    // value.
    if (currentValue) {
        return typeDeleteWithParameters(
            {{QStringLiteral("id"), currentValue->identifier()->toJson()}, {QStringLiteral("name"), name}});
    }
    // No stored value exists yet, so the request names the property type through "property_id"
    // instead of sending an "id".
    return typePostWithParameters({{valueKey, *newValue},
                                   {QStringLiteral("property_id"), propertyType.identifier()->toJson()},
                                   {QStringLiteral("name"), name}});
}
