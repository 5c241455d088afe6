#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kvt {

// True for a missing value and for JSON null.
bool isNull(const QJsonValue &value);

// Reads typed values out of decoded JSON, where a key may be missing, null or of an unexpected
// kind. Nothing is converted between kinds: a number where a text is expected gives none, a text
// of digits gives no number. JSON true and false count as numbers (1 and 0), as the service's
// JSON decoder has always handed them over. Mismatches are not logged.
class KVTValueTransformer
{
public:
    KVTValueTransformer() = delete;

    static std::optional<QJsonObject> dictionaryFromObject(const QJsonValue &value);
    static std::optional<QJsonArray> arrayFromObject(const QJsonValue &value);
    static std::optional<QString> stringFromObject(const QJsonValue &value);
    static std::optional<double> numberFromObject(const QJsonValue &value);
    // The truth value of a number; false for everything else (a text "YES" included).
    static bool boolFromObject(const QJsonValue &value);
    // The unsigned 64-bit value of a number (-1 gives all ones); 0 for everything else.
    static quint64 uintFromObject(const QJsonValue &value);
    static QString stringFromBool(bool value);
};

} // namespace kvt
