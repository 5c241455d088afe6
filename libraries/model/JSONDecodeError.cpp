/*
 * Builds errors of two kinds, one holding a whole JSON value and one a key with the value found
 * there, if any, and turns either into text with long parts cut short.
 */
#include "model/JSONDecodeError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qsizetype MaxShownLength = 200;

QString shown(const QJsonValue &value)
{
    QString text;
    switch (value.type()) {
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    default: {
        // A scalar is written as the single element of an array, then unwrapped.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Dropping the two brackets turns [true] into true; a string keeps its quotes and escapes.
        text = QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
        break;
    }
    }
    // A text of 300 characters ends up as 201, the ellipsis included.
    if (text.size() > MaxShownLength)
        text = text.left(MaxShownLength) + QStringLiteral("…");
    return text;
}

} // namespace

JSONDecodeError JSONDecodeError::invalidFormat(const QJsonValue &json)
{
    JSONDecodeError error;
    error.m_kind = Kind::invalidFormat;
    error.m_json = json;
    return error;
}

JSONDecodeError JSONDecodeError::missingValue(const QString &key, const std::optional<QJsonValue> &actualValue)
{
    JSONDecodeError error;
    error.m_kind = Kind::missingValue;
    error.m_key = key;
    error.m_actualValue = actualValue;
    return error;
}

QString JSONDecodeError::description() const
{
    if (m_kind == Kind::invalidFormat)
        return QStringLiteral("invalidFormat(json: %1)").arg(shown(m_json));
    // Both values go into a single arg call, so a "%2" inside the key is not taken for a
    // placeholder. An absent value shows as nil, a JSON null as null.
    return QStringLiteral("missingValue(key: \"%1\", actualValue: %2)")
        .arg(m_key.left(MaxShownLength), m_actualValue ? shown(*m_actualValue) : QStringLiteral("nil"));
}
