#pragma once

#include "model/MCSNumber.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The enterprise's policies as the service sends them under "settings", one plain value per
// section. A section missing from the answer is absent; readers treat it as all flags false and
// all values absent. Fields marked "not read" are carried because the service sends them.

// "entire"
struct MCSEnterpriseEntireSettings
{
    bool showGroupIcon = false;
    bool withSama = false;
    bool useArchive = false; // not read
    static MCSEnterpriseEntireSettings fromJson(const QJsonValue &dictionary);
};

// "addresses"
struct MCSEnterpriseAddressesSettings
{
    bool paramsRequired = false; // not read
    static MCSEnterpriseAddressesSettings fromJson(const QJsonValue &dictionary);
};

// "files" — all not read.
struct MCSEnterpriseFilesSettings
{
    bool byGroup = false;
    bool canVerify = false;
    bool highQualityStreaming = false;
    bool nonCache = false;
    bool notificationDefaultOff = false;
    bool withoutPoster = false;
    static MCSEnterpriseFilesSettings fromJson(const QJsonValue &dictionary);
};

// "item_mails"
struct MCSEnterpriseItemMailSettings
{
    bool autoRemove = false; // not read
    bool autoSendPassword = false;
    bool downloadRestricted = false;
    std::optional<MCSNumber> expirationDays; // absent or -1: no expiry
    bool expiresAtRequired = false;
    std::optional<MCSNumber> maxLimit; // days; -1: no latest date
    bool notifyDefaultOff = false;
    bool passwordRequired = false;
    static MCSEnterpriseItemMailSettings fromJson(const QJsonValue &dictionary);
};

// "mail"
struct MCSEnterpriseMailSettings
{
    bool withGroup = false; // not read
    static MCSEnterpriseMailSettings fromJson(const QJsonValue &dictionary);
};

// "security"
struct MCSEnterpriseSecuritySettings
{
    bool onetimePasswordRequired = false; // not read
    static MCSEnterpriseSecuritySettings fromJson(const QJsonValue &dictionary);
};

// "share_link"
struct MCSEnterpriseShareLinkSettings
{
    bool createShareLink = false;
    bool enabled = false; // not read
    static MCSEnterpriseShareLinkSettings fromJson(const QJsonValue &dictionary);
};

// "softwares"
struct MCSEnterpriseSoftwaresSettings
{
    bool useOSXApp = false; // not read
    static MCSEnterpriseSoftwaresSettings fromJson(const QJsonValue &dictionary);
};

// "templates"
struct MCSEnterpriseTemplatesSettings
{
    std::optional<QString> itemMailTitle;
    std::optional<QString> itemMailMessage;
    static MCSEnterpriseTemplatesSettings fromJson(const QJsonValue &dictionary);
};

// "comments"
struct MCSEnterpriseCommentsSettings
{
    bool deletable = false;
    static MCSEnterpriseCommentsSettings fromJson(const QJsonValue &dictionary);
};

// "visitor"
struct MCSEnterpriseVisitorSettings
{
    bool banItemMail = false; // partner and visitor users may not send item mail
    static MCSEnterpriseVisitorSettings fromJson(const QJsonValue &dictionary);
};

class MCSEnterpriseSettings
{
public:
    MCSEnterpriseSettings() = default;
    explicit MCSEnterpriseSettings(const QJsonValue &dictionary);

    const std::optional<MCSEnterpriseEntireSettings> &entire() const { return m_entire; }
    const std::optional<MCSEnterpriseAddressesSettings> &addresses() const { return m_addresses; }
    const std::optional<MCSEnterpriseFilesSettings> &files() const { return m_files; }
    const std::optional<MCSEnterpriseItemMailSettings> &itemMail() const { return m_itemMail; }
    const std::optional<MCSEnterpriseMailSettings> &mail() const { return m_mail; }
    const std::optional<MCSEnterpriseSecuritySettings> &security() const { return m_security; }
    const std::optional<MCSEnterpriseShareLinkSettings> &shareLink() const { return m_shareLink; }
    const std::optional<MCSEnterpriseSoftwaresSettings> &softwares() const { return m_softwares; }
    const std::optional<MCSEnterpriseTemplatesSettings> &templates() const { return m_templates; }
    const std::optional<MCSEnterpriseCommentsSettings> &comments() const { return m_comments; }
    const std::optional<MCSEnterpriseVisitorSettings> &visitor() const { return m_visitor; }

    // The template's subject when it is a non-empty text, else the localized default subject.
    QString defaultItemMailTitle() const;
    // The template's message when it is a non-empty text, else "".
    QString defaultItemMailMessage() const;
    // No expiry by default: the item-mail section's "default_limit" is absent or -1.
    bool isItemMailUnlimitExpirationDays() const;

    QString description() const;

private:
    std::optional<MCSEnterpriseEntireSettings> m_entire;
    std::optional<MCSEnterpriseAddressesSettings> m_addresses;
    std::optional<MCSEnterpriseFilesSettings> m_files;
    std::optional<MCSEnterpriseItemMailSettings> m_itemMail;
    std::optional<MCSEnterpriseMailSettings> m_mail;
    std::optional<MCSEnterpriseSecuritySettings> m_security;
    std::optional<MCSEnterpriseShareLinkSettings> m_shareLink;
    std::optional<MCSEnterpriseSoftwaresSettings> m_softwares;
    std::optional<MCSEnterpriseTemplatesSettings> m_templates;
    std::optional<MCSEnterpriseCommentsSettings> m_comments;
    std::optional<MCSEnterpriseVisitorSettings> m_visitor;
};
