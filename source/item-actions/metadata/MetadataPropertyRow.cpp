#include "item-actions/metadata/MetadataPropertyRow.h"

#include <QCalendar>

namespace ferrow {

MetadataPropertyRow MetadataPropertyRow::make(const MCSItemPropertyType &type,
                                              const std::optional<MCSItemPropertyValue> &value)
{
    MetadataPropertyRow row{type, value, QString(), std::nullopt, false};
    if (!value)
        return row;
    switch (type.typeID()) {
    case MCSItemPropertyTypeID::string:
        row.text = value->stringValue().value_or(QString());
        break;
    case MCSItemPropertyTypeID::integer:
        row.text = value->integerValue() ? QString::number(value->integerValue()->toLongLong()) : QString();
        break;
    case MCSItemPropertyTypeID::text:
        row.text = value->textValue().value_or(QString());
        break;
    case MCSItemPropertyTypeID::date:
        if (const auto date = value->date()) {
            row.date = date->date();
            row.dateShown = true;
        }
        break;
    case MCSItemPropertyTypeID::unknown:
        break;
    }
    return row;
}

QString MetadataPropertyRow::dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy/MM/dd"), QCalendar(QCalendar::System::Gregorian));
}

QString MetadataPropertyRow::dateText() const
{
    return dateShown && date ? dayText(*date) : QString();
}

void MetadataPropertyRow::pickDate(const QDate &day)
{
    date = day;
    dateShown = true;
}

std::optional<QString> MetadataPropertyRow::currentValue() const
{
    switch (kind()) {
    case MCSItemPropertyTypeID::string:
    case MCSItemPropertyTypeID::integer:
    case MCSItemPropertyTypeID::text:
        return text;
    case MCSItemPropertyTypeID::date:
        return dateShown && date ? std::optional(dayText(*date)) : std::nullopt;
    case MCSItemPropertyTypeID::unknown:
        break;
    }
    return std::nullopt;
}

MCSPropertyValidationResult MetadataPropertyRow::validate() const
{
    if (!isSupported() || kind() == MCSItemPropertyTypeID::date)
        return MCSPropertyValidationResult::validResult();
    const std::optional<QString> current = currentValue();
    return type.validateWithValue(current && !current->isEmpty() ? current : std::nullopt);
}

std::optional<MCSPropertyValueRequestParameter> MetadataPropertyRow::request() const
{
    if (!isSupported())
        return std::nullopt;
    return MCSPropertyValueRequestParameter::requestParameterWithType(type, value, currentValue());
}

std::vector<MetadataPropertyRow> propertyRowsOfItem(const std::optional<MCSItem> &item)
{
    std::vector<MetadataPropertyRow> rows;
    if (!item)
        return rows;
    for (const MCSItemPropertyType &type : item->propertyTypes())
        rows.push_back(MetadataPropertyRow::make(type, item->propertyValueWithPropertyID(type.identifier())));
    return rows;
}

QStringList invalidReasons(const std::vector<MetadataPropertyRow> &rows)
{
    QStringList reasons;
    for (const MetadataPropertyRow &row : rows) {
        const MCSPropertyValidationResult result = row.validate();
        if (!result.isValid())
            reasons.append(result.localizedFailureReason().value_or(QString()));
    }
    return reasons;
}

std::vector<MCSPropertyValueRequestParameter> requestParameters(const std::vector<MetadataPropertyRow> &rows)
{
    std::vector<MCSPropertyValueRequestParameter> requests;
    for (const MetadataPropertyRow &row : rows) {
        if (auto request = row.request())
            requests.push_back(std::move(*request));
    }
    return requests;
}

} // namespace ferrow
