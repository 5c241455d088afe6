#include "vorta/request/VORTADecodingError.h"

#include <cmath>

namespace ferrow {

const QString VORTADecodingError::Domain = QStringLiteral("VORTADecodingError");
const QString VORTADecodingError::CodingPathKey = QStringLiteral("codingPath");
const QString VORTADecodingError::DebugDescriptionKey = QStringLiteral("debugDescription");

Error VORTADecodingError::make(Code code, const QString &codingPath, const QString &debugDescription)
{
    const bool missing = code == keyNotFound || code == valueNotFound;
    return Error(Domain, code,
                 {{Error::LocalizedDescriptionKey,
                   missing ? QStringLiteral("The data couldn't be read because it is missing.")
                           : QStringLiteral("The data couldn't be read because it isn't in the correct format.")},
                  {CodingPathKey, codingPath},
                  {DebugDescriptionKey, debugDescription}});
}

QString VORTADecodingError::debugDescription(const Error &error)
{
    return error.userInfo().value(DebugDescriptionKey).toString();
}

void VORTAJSONReader::fail(Error error)
{
    if (!m_error)
        m_error = std::move(error);
}

std::optional<QJsonValue> VORTAJSONReader::present(const QString &key)
{
    if (m_error)
        return std::nullopt;
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) {
        fail(VORTADecodingError::make(VORTADecodingError::keyNotFound, key,
                                      QStringLiteral("No value associated with key \"%1\".").arg(key)));
        return std::nullopt;
    }
    if (value.isNull()) {
        fail(VORTADecodingError::make(VORTADecodingError::valueNotFound, key,
                                      QStringLiteral("Expected a value for key \"%1\" but found null instead.").arg(key)));
        return std::nullopt;
    }
    return value;
}

QString VORTAJSONReader::string(const QString &key)
{
    const auto value = present(key);
    if (!value)
        return {};
    if (!value->isString()) {
        fail(VORTADecodingError::make(VORTADecodingError::typeMismatch, key,
                                      QStringLiteral("Expected to decode String for key \"%1\".").arg(key)));
        return {};
    }
    return value->toString();
}

qint64 VORTAJSONReader::integer(const QString &key, qint64 minimum, qint64 maximum)
{
    const auto value = present(key);
    if (!value)
        return 0;
    if (!value->isDouble()) {
        fail(VORTADecodingError::make(VORTADecodingError::typeMismatch, key,
                                      QStringLiteral("Expected to decode an integer for key \"%1\".").arg(key)));
        return 0;
    }
    // Qt reads every JSON number as a double; whole numbers up to 2^53 come through exactly,
    // which covers every size a file system holds.
    const double number = value->toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < double(minimum) || number > double(maximum)) {
        fail(VORTADecodingError::make(VORTADecodingError::dataCorrupted, key,
                                      QStringLiteral("Parsed JSON number <%1> does not fit for key \"%2\".")
                                          .arg(QString::number(number, 'g', 17), key)));
        return 0;
    }
    return qint64(number);
}

float VORTAJSONReader::floatValue(const QString &key)
{
    const auto value = present(key);
    if (!value)
        return 0;
    if (!value->isDouble()) {
        fail(VORTADecodingError::make(VORTADecodingError::typeMismatch, key,
                                      QStringLiteral("Expected to decode Float for key \"%1\".").arg(key)));
        return 0;
    }
    return float(value->toDouble());
}

} // namespace ferrow
