#pragma once

#include "model/MCSItemMail.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kvt {
class KVTRestClientSettings;
}

namespace ferrow {

// What the result sheet of the share link window shows for the share link the service
// returned: one row per link, and the options. Plain values, so the sheet only lays them out.
class ShareLinkResult
{
public:
    struct Row
    {
        QString linkName;
        // The link's page, where its items can be downloaded.
        QUrl url;
        QString downloadLimit;
    };

    ShareLinkResult(const MCSItemMail &itemMail, const std::optional<QString> &password,
                    const kvt::KVTRestClientSettings &settings);

    const std::vector<Row> &rows() const { return m_rows; }
    // "ON" or "OFF", as they are in every language.
    const QString &notify() const { return m_notify; }
    const QString &passwordSetting() const { return m_passwordSetting; }
    // Only when the link has a password and the user typed one for this request: the service
    // never sends it back.
    bool showsPassword() const { return m_password.has_value(); }
    QString password() const { return m_password.value_or(QString()); }
    // "yyyy/MM/dd", or "OFF".
    const QString &expiration() const { return m_expiration; }

    // "{scheme}://{host}/dl/{access key}" of the client's settings. The key is one path segment:
    // characters outside the URL-safe set are percent-encoded, a plain key stays as it is.
    static QUrl accessURL(const kvt::KVTRestClientSettings &settings, const QString &accessKey);
    // The text of a new message in the desktop's mail program: the page's address.
    static QString mailBody(const QUrl &pageURL);
    // The same message as a mailto: URL, where the desktop has no mail portal (MailComposer).
    static QUrl mailURL(const QUrl &pageURL);

private:
    std::vector<Row> m_rows;
    QString m_notify;
    QString m_passwordSetting;
    std::optional<QString> m_password;
    QString m_expiration;
};

} // namespace ferrow
