#pragma once

#include "model/MCSNumber.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

class MCSPropertyValueRequestParameter;

// The day of a date property's text, as the service stores it ("yyyy-MM-dd") or as the editors
// send it ("yyyy/MM/dd"), Gregorian whatever the user's locale; none for any other text.
std::optional<QDate> dayOfDateText(const QString &text);

// One value of one property for one item ("property_values" of an item). At most one of the
// four value fields is expected.
class MCSItemPropertyValue
{
public:
    MCSItemPropertyValue() = default;
    explicit MCSItemPropertyValue(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<MCSNumber> &propertyID() const { return m_propertyID; }
    const std::optional<QString> &fid() const { return m_fid; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }
    const std::optional<QString> &dateValue() const { return m_dateValue; }
    const std::optional<QString> &stringValue() const { return m_stringValue; }
    const std::optional<MCSNumber> &integerValue() const { return m_integerValue; }
    const std::optional<QString> &textValue() const { return m_textValue; }

    // The day of dateValue ("yyyy-MM-dd", Gregorian, whatever the user's locale and calendar)
    // at midnight local time; absent when it does not parse.
    std::optional<QDateTime> date() const;

    // Whether the request would leave this value as it is; a date is compared by its day, and a
    // removal never leaves it.
    bool isEqualToPropertyValueRequestParameter(const MCSPropertyValueRequestParameter &request) const;

    QString description() const;

    friend bool operator==(const MCSItemPropertyValue &, const MCSItemPropertyValue &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<MCSNumber> m_propertyID;
    std::optional<QString> m_fid;
    std::optional<QDateTime> m_createdAt;
    std::optional<QDateTime> m_updatedAt;
    std::optional<QString> m_dateValue;
    std::optional<QString> m_stringValue;
    std::optional<MCSNumber> m_integerValue;
    std::optional<QString> m_textValue;
};
