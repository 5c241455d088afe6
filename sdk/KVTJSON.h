#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <optional>

namespace kvt {

class KVTJSON
{
public:
    KVTJSON() = delete;

    // Parses a UTF-8 JSON text. With `allowFragments` a bare string, number, true, false or
    // null is accepted as the whole document too. None when the bytes are no JSON.
    static std::optional<QJsonValue> parse(const QByteArray &bytes, bool allowFragments = true);

    // Compact text of a value, fragments included.
    static QByteArray serialize(const QJsonValue &value);
};

} // namespace kvt
