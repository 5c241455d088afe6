#pragma once

#include "model/MCSNumber.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// One recipient of an item mail, or one named link of a share link.
class MCSItemMailDestination
{
public:
    MCSItemMailDestination() = default;
    // None when the value is not a dictionary.
    static std::optional<MCSItemMailDestination> create(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &email() const { return m_email; }
    // The link's name; the service sends it under "identifier".
    const std::optional<QString> &linkName() const { return m_linkName; }
    // Absent = unlimited, 1 = only once, 0 = limited.
    const std::optional<MCSNumber> &downloadLimit() const { return m_downloadLimit; }
    const std::optional<QString> &accessKey() const { return m_accessKey; }
    bool checked() const { return m_checked; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }

    QString description() const;

    friend bool operator==(const MCSItemMailDestination &, const MCSItemMailDestination &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_email;
    std::optional<QString> m_linkName;
    std::optional<MCSNumber> m_downloadLimit;
    std::optional<QString> m_accessKey;
    bool m_checked = false;
    std::optional<QDateTime> m_createdAt;
    std::optional<QDateTime> m_updatedAt;
};

// One item carried by an item mail.
class MCSPostedItem
{
public:
    MCSPostedItem() = default;
    // None when the value is not a dictionary.
    static std::optional<MCSPostedItem> create(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &accessKey() const { return m_accessKey; }
    const std::optional<MCSNumber> &size() const { return m_size; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &type() const { return m_type; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }

    QString description() const;

    friend bool operator==(const MCSPostedItem &, const MCSPostedItem &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_accessKey;
    std::optional<MCSNumber> m_size;
    std::optional<QString> m_name;
    std::optional<QString> m_type;
    std::optional<QDateTime> m_createdAt;
    std::optional<QDateTime> m_updatedAt;
};

// The service's answer to every request that creates or changes an item mail or a share link.
class MCSItemMail
{
public:
    MCSItemMail() = default;
    // None when the value is not a dictionary.
    static std::optional<MCSItemMail> create(const QJsonValue &dictionary);

    // The share-link window sends it back, as decimal text, to change the link later.
    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &accessKey() const { return m_accessKey; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QDateTime> &expiresAt() const { return m_expiresAt; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }
    bool hasPassword() const { return m_hasPassword; }
    bool notify() const { return m_notify; }
    bool shareLink() const { return m_shareLink; }
    // Empty when the service sent none.
    const std::vector<MCSPostedItem> &postedItems() const { return m_postedItems; }
    const std::vector<MCSItemMailDestination> &destinations() const { return m_destinations; }
    // Never read from the answer: the item-mail window marks the mails it sent in direct mode.
    bool isDirect() const { return m_isDirect; }
    void setIsDirect(bool isDirect) { m_isDirect = isDirect; }

    QString description() const;

    friend bool operator==(const MCSItemMail &, const MCSItemMail &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_accessKey;
    std::optional<QString> m_message;
    std::optional<QDateTime> m_expiresAt;
    std::optional<QDateTime> m_createdAt;
    std::optional<QDateTime> m_updatedAt;
    bool m_hasPassword = false;
    bool m_notify = false;
    bool m_shareLink = false;
    std::vector<MCSPostedItem> m_postedItems;
    std::vector<MCSItemMailDestination> m_destinations;
    bool m_isDirect = false;
};

// The label of a download limit: unlimited (none), only once (1) or limited (0); none for any
// other value.
std::optional<QString> MCSLocalizedDownloadLimitString(const std::optional<MCSNumber> &downloadLimit);

// One direct item mail — local files sent without being uploaded first — from the moment the
// user sends it until its upload ends. Immutable, so the upload thread and the progress list
// may read it at the same time.
class MCSDirectItemMail
{
public:
    MCSDirectItemMail(QList<QUrl> urls, QJsonObject parametersForAPI);

    // The local files, in the order the user chose them.
    const QList<QUrl> &urls() const { return m_urls; }
    // The item mail's request fields ("title", "message", "destinations" and the settings) as
    // the direct item-mail window built them; posted as form fields by the upload.
    const QJsonObject &parametersForAPI() const { return m_parametersForAPI; }

    // The files' names joined by ", "; the progress list's row title.
    QString displayName() const;

private:
    QList<QUrl> m_urls;
    QJsonObject m_parametersForAPI;
};
