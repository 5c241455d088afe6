#pragma once

#include "model/MCSItem.h"
#include "model/MCSPropertyValidationResult.h"
#include "model/MCSPropertyValueRequestParameter.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

// One row of the property list: a property type of the item, the value the item holds for it,
// and what the user has made of it so far. String, integer and text rows hold the field's text;
// a date row holds the chosen day and whether its field shows it (Clear empties the field and
// keeps the day, so the row reads as having no date). A type the program does not know gets a
// row too, so rows and types stay aligned; it is shown disabled and never checked or sent.
struct MetadataPropertyRow
{
    MCSItemPropertyType type;
    std::optional<MCSItemPropertyValue> value;
    QString text;
    std::optional<QDate> date;
    bool dateShown = false;

    // The row as the item holds it.
    static MetadataPropertyRow make(const MCSItemPropertyType &type, const std::optional<MCSItemPropertyValue> &value);

    MCSItemPropertyTypeID kind() const { return type.typeID(); }
    bool isSupported() const { return kind() != MCSItemPropertyTypeID::unknown; }
    QString title() const { return type.name().value_or(QString()); }

    // What the editor holds, as it is sent: the field's text; for a date the day as
    // "yyyy/MM/dd", none when the field is empty; none for an unknown type.
    std::optional<QString> currentValue() const;
    // What the date field shows.
    QString dateText() const;
    // The day as the date field and the requests write it.
    static QString dayText(const QDate &day);

    // The user chose a day in the calendar.
    void pickDate(const QDate &day);
    // The Clear button.
    void clearDate() { dateShown = false; }

    // The check before saving; dates and unknown types always pass.
    MCSPropertyValidationResult validate() const;
    // The request this row needs against the item's current value; none when nothing is to
    // be sent (no value and nothing typed, or an unknown type).
    std::optional<MCSPropertyValueRequestParameter> request() const;
};

// The rows of an item, one per property type in the service's order.
std::vector<MetadataPropertyRow> propertyRowsOfItem(const std::optional<MCSItem> &item);
// The reasons of the rows that do not pass, in row order.
QStringList invalidReasons(const std::vector<MetadataPropertyRow> &rows);
// The requests of the rows, in row order; rows without one left out.
std::vector<MCSPropertyValueRequestParameter> requestParameters(const std::vector<MetadataPropertyRow> &rows);

} // namespace ferrow
