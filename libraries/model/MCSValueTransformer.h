#pragma once

#include "model/MCSNumber.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Takes one value out of the service's JSON and hands it on only when it has the kind the model
// expects. Missing values (QJsonValue::Undefined) and nulls become absent silently; a value of
// another kind becomes absent and writes one warning line. Nothing here throws or stops.
class MCSValueTransformer
{
public:
    // Whether a warning may show the offending value. Secrets (passwords) use Hidden.
    enum class Disclosure { Shown, Hidden };

    static std::optional<QJsonObject> dictionaryFromObject(const QJsonValue &value);
    static std::optional<QJsonArray> arrayFromObject(const QJsonValue &value);
    static std::optional<QString> stringFromObject(const QJsonValue &value,
                                                   Disclosure disclosure = Disclosure::Shown);
    // A number or a boolean (true is 1, false is 0).
    static std::optional<MCSNumber> numberFromObject(const QJsonValue &value);
    // An ISO 8601 date and time with a time zone ("2024-03-05T09:07:00Z", "...+09:00", optional
    // fraction of a second). A non-string warns as a string would; an unparsable string is
    // absent without a warning.
    static std::optional<QDateTime> dateFromObject(const QJsonValue &value);
    // The truth value of a number or boolean; false for everything else, never a warning.
    static bool boolFromObject(const QJsonValue &value);

    // Parses the ISO 8601 form dateFromObject accepts.
    static std::optional<QDateTime> dateFromISO8601String(const QString &text);
    // The name of a value's kind as the warning prints it.
    static QString kindName(const QJsonValue &value);
};
