/*
 * Builds a token from a JSON object or from raw bytes, and prints it with the sensitive texts
 * redacted.
 */
#include "KVTItemToken.h"

#include "KVTDescription.h"
#include "KVTJSON.h"
#include "KVTValueTransformer.h"

namespace kvt {

KVTItemToken::KVTItemToken(const QJsonObject &dictionary)
    : m_itemID(KVTValueTransformer::stringFromObject(dictionary.value(QStringLiteral("fid"))))
    , m_token(KVTValueTransformer::stringFromObject(dictionary.value(QStringLiteral("token"))))
    , m_url(KVTValueTransformer::stringFromObject(dictionary.value(QStringLiteral("url"))))
{
}

std::optional<KVTItemToken> KVTItemToken::fromJSONData(const QByteArray &data)
{
    const auto parsed = KVTJSON::parse(data, true);
    // The bare number 42 parses, since fragments are allowed, but is turned down here because it
    // is no object.
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    return KVTItemToken(parsed->toObject());
}

QString KVTItemToken::debugDescription() const
{
    // One arg call fills all three places, so a "%2" inside the item ID is not replaced in turn.
    return QStringLiteral("<KVTItemToken:{_itemID=%1 token=%2 url=%3 }>")
        .arg(KVTDescription::text(m_itemID.value_or(QString())), KVTDescription::secret(m_token.value_or(QString())),
             KVTDescription::secret(m_url.value_or(QString())));
}

} // namespace kvt
