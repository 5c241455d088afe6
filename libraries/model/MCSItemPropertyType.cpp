/*
 * Reads a property definition and checks edited text against it. validateWithValue turns the type
 * name into a typeID and picks the check: texts are tested for surrogate pairs and then for
 * length, integers are parsed and tested for size. The integer path runs through
 * integerValueOfText, which narrows the 64-bit result of longLongValueOfText. A text or integer
 * that fails gets a localized message with the property's name.
 */
#include "model/MCSItemPropertyType.h"

#include "model/JSONDictionary.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSObject.h"
#include "model/StringNormalization.h"

#include <limits>

MCSItemPropertyType::MCSItemPropertyType(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_identifier = reader.number("id");
    m_volumeID = reader.number("volume_id");
    m_type = reader.string("type");
    m_name = reader.string("name");
}

MCSItemPropertyTypeID MCSItemPropertyType::typeID() const
{
    // The comparison is exact, including case. An absent type equals none of the names and so ends
    // as unknown.
    if (m_type == QStringLiteral("string"))
        return MCSItemPropertyTypeID::string;
    if (m_type == QStringLiteral("integer"))
        return MCSItemPropertyTypeID::integer;
    if (m_type == QStringLiteral("date"))
        return MCSItemPropertyTypeID::date;
    if (m_type == QStringLiteral("text"))
        return MCSItemPropertyTypeID::text;
    return MCSItemPropertyTypeID::unknown;
}

MCSPropertyValidationResult MCSItemPropertyType::validateWithValue(const std::optional<QString> &value) const
{
    switch (typeID()) {
    case MCSItemPropertyTypeID::string:
        return validateStringTypeWithValue(value, StringLimit);
    case MCSItemPropertyTypeID::integer:
        return validateIntegerTypeWithValue(value, IntegerDigitLimit);
    // The text of a date is not examined here, so any value passes, an absent one too.
    case MCSItemPropertyTypeID::date:
        return MCSPropertyValidationResult::validResult();
    case MCSItemPropertyTypeID::text:
        return validateStringTypeWithValue(value, TextLimit);
    case MCSItemPropertyTypeID::unknown:
        break;
    }
    // An unknown type is refused whatever the value, and no message is passed along.
    return MCSPropertyValidationResult::invalidResult();
}

MCSPropertyValidationResult MCSItemPropertyType::validateStringTypeWithValue(const std::optional<QString> &value,
                                                                            int limit) const
{
    // An absent value is checked as an empty text, whose length of 0 passes, so a field may be
    // cleared.
    const QString text = value.value_or(QString());
    // Done before the length test: a text that breaks both rules reports its characters, and
    // size() below, which counts UTF-16 units, then has no pairs to count double.
    const QStringList pairs = surrogatePairs(text);
    if (!pairs.isEmpty()) {
        return MCSPropertyValidationResult::invalidResult(MCSLocalizedString::localizedFormat(
            QStringLiteral("metadata.alert.property.invalid-char"),
            {m_name.value_or(QString()), pairs.join(QLatin1Char(','))}));
    }
    // The limit itself is allowed: with 50, a text of 50 units passes and one of 51 fails.
    if (text.size() <= limit)
        return MCSPropertyValidationResult::validResult();
    return MCSPropertyValidationResult::invalidResult(
        MCSLocalizedString::localizedFormat(QStringLiteral("metadata.alert.property.invalid-length"),
                                            {m_name.value_or(QString()), QString::number(limit)}));
}

MCSPropertyValidationResult MCSItemPropertyType::validateIntegerTypeWithValue(const std::optional<QString> &value,
                                                                             int limit) const
{
    // At most nine digits: the magnitude stays below one billion.
    const qint64 number = integerValueOfText(value.value_or(QString()));
    // The number is held in 64 bits because negating the smallest 32-bit value would overflow in
    // 32. 999999999 passes and 1000000000 fails; a longer text is clamped to 2147483647 and fails
    // too. The limit argument only fills the message, so this bound and IntegerDigitLimit must
    // change together.
    if ((number < 0 ? -number : number) < 1000000000)
        return MCSPropertyValidationResult::validResult();
    return MCSPropertyValidationResult::invalidResult(
        MCSLocalizedString::localizedFormat(QStringLiteral("metadata.alert.property.invalid-length-digit"),
                                            {m_name.value_or(QString()), QString::number(limit)}));
}

QString MCSItemPropertyType::description() const
{
    using namespace MCSObject;
    // All four values are filled in one pass, so a name that contains "%1" is printed as it is.
    return descriptionHead("MCSItemPropertyType", this)
        + QStringLiteral("identifier=%1; volumeID=%2; type=%3; name=%4; }>")
              .arg(text(m_identifier), text(m_volumeID), text(m_type), text(m_name));
}

qint64 longLongValueOfText(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    // Only one sign is taken: in "--5" the second one ends the number before any digit, and the
    // result is 0.
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate as a negative number: its range holds the magnitude of the minimum.
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 accumulated = 0;
    bool saturated = false;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - u'0';
        if (saturated)
            continue;
        // Asks whether the next step would pass the minimum, without computing it. Division rounds
        // toward zero: after -922337203685477580, a digit 8 gives that same bound and is accepted,
        // landing exactly on the minimum, while 9 gives -922337203685477579 and saturates.
        if (accumulated < (minimum + digit) / 10) {
            saturated = true;
            continue;
        }
        accumulated = accumulated * 10 - digit;
    }
    if (saturated)
        return negative ? minimum : std::numeric_limits<qint64>::max();
    if (negative)
        return accumulated;
    // Without a minus sign, 9223372036854775808 is one more than the maximum and its negation
    // would overflow, so it reads as the maximum.
    return accumulated == minimum ? std::numeric_limits<qint64>::max() : -accumulated;
}

qint32 integerValueOfText(const QString &text)
{
    // Clamped, not just cast: a cast would turn 4294967297 into 1, while this gives 2147483647.
    const qint64 value = longLongValueOfText(text);
    if (value > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (value < std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(value);
}
