#pragma once

#include "model/MCSNumber.h"
#include "model/MCSPropertyValidationResult.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The four property types a volume can define; anything else is `unknown`.
enum class MCSItemPropertyTypeID : quint8 {
    string = 0,
    integer = 1,
    date = 2,
    text = 3,
    unknown = 255,
};

// One property definition of a volume ("properties" of an item).
class MCSItemPropertyType
{
public:
    static constexpr int StringLimit = 50;
    static constexpr int TextLimit = 500;
    static constexpr int IntegerDigitLimit = 9;

    MCSItemPropertyType() = default;
    explicit MCSItemPropertyType(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<MCSNumber> &volumeID() const { return m_volumeID; }
    const std::optional<QString> &type() const { return m_type; }
    const std::optional<QString> &name() const { return m_name; }
    MCSItemPropertyTypeID typeID() const;

    // Checks an edited value (absent when the field is empty) before it is sent.
    MCSPropertyValidationResult validateWithValue(const std::optional<QString> &value) const;
    MCSPropertyValidationResult validateStringTypeWithValue(const std::optional<QString> &value, int limit) const;
    MCSPropertyValidationResult validateIntegerTypeWithValue(const std::optional<QString> &value, int limit) const;

    QString description() const;

    friend bool operator==(const MCSItemPropertyType &, const MCSItemPropertyType &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<MCSNumber> m_volumeID;
    std::optional<QString> m_type;
    std::optional<QString> m_name;
};

// A text read as a number the way the editors' integer fields are: leading white space skipped,
// an optional sign, the digits up to the first other character; no digits read as 0; a value
// beyond the range reads as the nearest end of it.
qint32 integerValueOfText(const QString &text);
qint64 longLongValueOfText(const QString &text);
