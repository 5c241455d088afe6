#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvt {

// A file's download token: "fid", "token" and "url".
class KVTItemToken
{
public:
    KVTItemToken() = default;
    explicit KVTItemToken(const QJsonObject &dictionary);
    // None when the bytes are no JSON object.
    static std::optional<KVTItemToken> fromJSONData(const QByteArray &data);

    const std::optional<QString> &itemID() const { return m_itemID; }
    const std::optional<QString> &token() const { return m_token; }
    const std::optional<QString> &url() const { return m_url; }

    // The token and the URL (which carries it) are shown redacted.
    QString debugDescription() const;

private:
    std::optional<QString> m_itemID;
    std::optional<QString> m_token;
    std::optional<QString> m_url;
};

} // namespace kvt
