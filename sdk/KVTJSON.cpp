#include "KVTJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kvt {

std::optional<QJsonValue> KVTJSON::parse(const QByteArray &bytes, bool allowFragments)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject())
            return QJsonValue(document.object());
        return QJsonValue(document.array());
    }
    if (!allowFragments)
        return std::nullopt;
    // QJsonDocument reads only objects and arrays: read a fragment as the single element of an
    // array. More than one element means the text was a list of values, not one value.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + bytes + "]", &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

QByteArray KVTJSON::serialize(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

} // namespace kvt
