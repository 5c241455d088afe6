#pragma once

#include "KVTRestClient.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace kvt {

// Builds an endpoint's path from fixed text and values, each value one percent-encoded path
// segment; remembers the first value that cannot be one.
//
//   KVTEndpointPath path;
//   path.text("/files/").segment(itemID, "item identifier").text("/token");
//   if (!path.check(failure)) return;
class KVTEndpointPath
{
public:
    KVTEndpointPath &text(QStringView text)
    {
        m_path += text;
        return *this;
    }

    KVTEndpointPath &segment(const QString &value, const char *role)
    {
        if (m_refused.isEmpty()) {
            if (const auto encoded = KVTRestClient::pathSegment(value))
                m_path += *encoded;
            else
                m_refused = QString::fromLatin1(role);
        }
        return *this;
    }

    // Appends "?" and the query (nothing for an empty one).
    KVTEndpointPath &query(const QUrlQuery &query)
    {
        const QString text = query.toString(QUrl::FullyEncoded);
        if (!text.isEmpty())
            m_path += QLatin1Char('?') + text;
        return *this;
    }

    // Requires a value that the service needs, even outside the path.
    KVTEndpointPath &require(const QString &value, const char *role)
    {
        if (m_refused.isEmpty() && value.isEmpty())
            m_refused = QString::fromLatin1(role);
        return *this;
    }

    // False, after calling failure with the refusal, when a value was refused.
    bool check(const KVTRestClient::Failure &failure) const
    {
        if (m_refused.isEmpty())
            return true;
        failure(KVTRestClient::invalidPathValueError(m_refused));
        return false;
    }

    const QString &path() const { return m_path; }

private:
    QString m_path;
    QString m_refused;
};

// A query item whose value is encoded completely ("+" and "&" included), for QUrlQuery, which
// leaves "+" alone.
inline void addQueryValue(QUrlQuery &query, const QString &key, const QString &value)
{
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// The URL of a text when it is an absolute URL; none otherwise.
inline std::optional<QUrl> absoluteURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace kvt
