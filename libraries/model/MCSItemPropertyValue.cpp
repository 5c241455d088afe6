/*
 * Reads one stored property value and decides whether an edit request would change it. Each kind
 * of value has its own JSON key and field, and the comparison follows the first field that is
 * present: string, integer, date, then text. Integers are compared as numbers and dates as days
 * where both sides parse, so a difference in notation alone is not a change.
 */
#include "model/MCSItemPropertyValue.h"

#include "model/JSONDictionary.h"
#include "model/MCSItemPropertyType.h"
#include "model/MCSObject.h"
#include "model/MCSPropertyValueRequestParameter.h"

#include <QCalendar>
#include <QDate>
#include <QTime>

MCSItemPropertyValue::MCSItemPropertyValue(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_identifier = reader.number("id");
    m_propertyID = reader.number("property_id");
    m_fid = reader.string("fid");
    m_createdAt = reader.date("created_at");
    m_updatedAt = reader.date("updated_at");
    m_dateValue = reader.string("date_value");
    m_stringValue = reader.string("string_value");
    m_integerValue = reader.number("integer_value");
    m_textValue = reader.string("text_value");
}

std::optional<QDate> dayOfDateText(const QString &text)
{
    // Fixed Gregorian patterns: a user whose locale uses another calendar or digits must
    // still read the service's dates.
    const QCalendar gregorian(QCalendar::System::Gregorian);
    // The patterns are tried in turn and the whole text must match one of them, so a day followed
    // by a time gives none.
    for (const QString &pattern : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy/MM/dd")}) {
        const QDate day = QDate::fromString(text, pattern, gregorian);
        if (day.isValid())
            return day;
    }
    return std::nullopt;
}

std::optional<QDateTime> MCSItemPropertyValue::date() const
{
    if (!m_dateValue)
        return std::nullopt;
    // Only the service's own pattern is accepted here; a text with slashes, which dayOfDateText
    // would read, gives no date.
    const QDate day = QDate::fromString(*m_dateValue, QStringLiteral("yyyy-MM-dd"), QCalendar(QCalendar::System::Gregorian));
    if (!day.isValid())
        return std::nullopt;
    // Local midnight keeps the calendar day for the user. Midnight in UTC would show as the day
    // before in zones west of Greenwich.
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

bool MCSItemPropertyValue::isEqualToPropertyValueRequestParameter(const MCSPropertyValueRequestParameter &request) const
{
    // A removal always changes a stored value: it carries no value of its own, and an integer
    // read from nothing would pass for a stored 0.
    if (request.type() == MCSPropertyValueRequestParameter::Type::Delete)
        return false;
    const QJsonObject &parameters = request.parameters();
    // True only when a value is stored and the request has a string under the same key with
    // exactly the same text. A missing key yields a value that is not a string, hence false.
    const auto sameText = [&parameters](const std::optional<QString> &stored, const QString &key) {
        const QJsonValue requested = parameters.value(key);
        return stored && requested.isString() && requested.toString() == *stored;
    };
    // The first stored field settles the answer and later ones are not looked at, so a request
    // that carries only another kind of text counts as a change.
    if (m_stringValue)
        return sameText(m_stringValue, QStringLiteral("string_value"));
    if (m_integerValue) {
        const QJsonValue requested = parameters.value(QStringLiteral("integer_value"));
        // The request may hold the integer as text or as a JSON number; "42" and 42 both match a
        // stored 42. If it holds neither, 0 is compared.
        qint64 requestedValue = 0;
        if (requested.isString())
            requestedValue = longLongValueOfText(requested.toString());
        else if (const auto number = MCSNumber::fromJson(requested))
            requestedValue = number->toLongLong();
        return m_integerValue->toLongLong() == requestedValue;
    }
    if (m_dateValue) {
        // The service stores "yyyy-MM-dd" and the editors send "yyyy/MM/dd": the same day
        // written either way is no change.
        const QJsonValue requested = parameters.value(QStringLiteral("date_value"));
        const std::optional<QDate> storedDay = dayOfDateText(*m_dateValue);
        const std::optional<QDate> requestedDay = requested.isString() ? dayOfDateText(requested.toString()) : std::nullopt;
        // If either side is not a readable day, the exact texts are compared instead, so two
        // identical unreadable texts still count as equal.
        if (storedDay && requestedDay)
            return *storedDay == *requestedDay;
        return sameText(m_dateValue, QStringLiteral("date_value"));
    }
    // Also reached when no value is stored at all; sameText then returns false and the request
    // counts as a change.
    return sameText(m_textValue, QStringLiteral("text_value"));
}

QString MCSItemPropertyValue::description() const
{
    using namespace MCSObject;
    // Arguments fill the markers by position, so a new field needs its marker and its argument in
    // matching places.
    return descriptionHead("MCSItemPropertyValue", this)
        + QStringLiteral("identifier=%1; propertyID=%2; fid=%3; createdAt=%4; updatedAt=%5; dateValue=%6; "
                         "stringValue=%7; integerValue=%8; textValue=%9; }>")
              .arg(text(m_identifier), text(m_propertyID), text(m_fid), text(m_createdAt), text(m_updatedAt),
                   text(m_dateValue), text(m_stringValue), text(m_integerValue), text(m_textValue));
}
