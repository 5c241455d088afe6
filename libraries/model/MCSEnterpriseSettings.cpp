/*
 * Parses the enterprise's settings, one small struct per section, and answers the defaults for
 * item mails drawn from them. The constructor goes through readSection, which calls a section's
 * fromJson only when its key holds a dictionary, so sections can be unset. The default title,
 * message and expiry therefore look at both levels, the section and the field in it. A new section
 * needs its struct, a readSection line and a part in description().
 */
#include "model/MCSEnterpriseSettings.h"

#include "model/JSONDictionary.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSObject.h"

MCSEnterpriseEntireSettings MCSEnterpriseEntireSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseEntireSettings s;
    s.showGroupIcon = r.boolean("show_group_icon");
    // These assignments run whether or not a key is there, so a field takes what the reader
    // answers for an absent key and not the struct's own default; the other fromJson functions
    // here work the same way.
    s.withSama = r.boolean("with_sama");
    s.useArchive = r.boolean("use_archive");
    return s;
}

MCSEnterpriseAddressesSettings MCSEnterpriseAddressesSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseAddressesSettings s;
    s.paramsRequired = r.boolean("params_required");
    return s;
}

MCSEnterpriseFilesSettings MCSEnterpriseFilesSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseFilesSettings s;
    s.byGroup = r.boolean("by_group");
    s.canVerify = r.boolean("can_verify");
    s.highQualityStreaming = r.boolean("high_quality_streaming");
    s.nonCache = r.boolean("non_cache");
    s.notificationDefaultOff = r.boolean("notification_default_off");
    s.withoutPoster = r.boolean("without_poster");
    return s;
}

MCSEnterpriseItemMailSettings MCSEnterpriseItemMailSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseItemMailSettings s;
    s.autoRemove = r.boolean("auto_remove");
    s.autoSendPassword = r.boolean("auto_send_password");
    // Some keys differ from the field names: dl_restricted here and default_limit for
    // expirationDays below.
    s.downloadRestricted = r.boolean("dl_restricted");
    // Left absent when no number can be read, which isItemMailUnlimitExpirationDays() takes as no
    // limit.
    s.expirationDays = r.number("default_limit");
    s.expiresAtRequired = r.boolean("expires_at_required");
    s.maxLimit = r.number("max_limit");
    s.notifyDefaultOff = r.boolean("notify_default_off");
    s.passwordRequired = r.boolean("password_required");
    return s;
}

MCSEnterpriseMailSettings MCSEnterpriseMailSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseMailSettings s;
    s.withGroup = r.boolean("with_group");
    return s;
}

MCSEnterpriseSecuritySettings MCSEnterpriseSecuritySettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseSecuritySettings s;
    s.onetimePasswordRequired = r.boolean("onetime_password_required");
    return s;
}

MCSEnterpriseShareLinkSettings MCSEnterpriseShareLinkSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseShareLinkSettings s;
    s.createShareLink = r.boolean("create_share_link");
    s.enabled = r.boolean("enabled");
    return s;
}

MCSEnterpriseSoftwaresSettings MCSEnterpriseSoftwaresSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseSoftwaresSettings s;
    s.useOSXApp = r.boolean("use_osx_app");
    return s;
}

MCSEnterpriseTemplatesSettings MCSEnterpriseTemplatesSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseTemplatesSettings s;
    s.itemMailTitle = r.string("item_mail_title");
    s.itemMailMessage = r.string("item_mail_message");
    return s;
}

MCSEnterpriseCommentsSettings MCSEnterpriseCommentsSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseCommentsSettings s;
    s.deletable = r.boolean("deletable");
    return s;
}

MCSEnterpriseVisitorSettings MCSEnterpriseVisitorSettings::fromJson(const QJsonValue &dictionary)
{
    const JSONDictionary r(dictionary);
    MCSEnterpriseVisitorSettings s;
    s.banItemMail = r.boolean("ban_item_mail");
    return s;
}

namespace {

// Section is deduced from the member passed in, so the member's type alone chooses the parser; a
// key paired with the wrong member would still compile.
template <typename Section>
void readSection(const JSONDictionary &reader, const char *key, std::optional<Section> &section)
{
    // When the key is absent or holds something else, the section stays unset rather than being
    // filled with defaults. An empty dictionary does set it.
    if (const auto dictionary = reader.dictionary(key))
        section = Section::fromJson(*dictionary);
}

// Flags are printed as 1 or 0. A value for the other overload must already be a QString: a string
// literal would convert to bool, land here and print 1.
QString line(const char *name, bool value)
{
    return QStringLiteral("\t\t%1 = %2\n").arg(QLatin1StringView(name)).arg(value ? 1 : 0);
}

QString line(const char *name, const QString &value)
{
    // Both texts go in with one arg() call, so a "%1" or "%2" in a mail template is printed
    // unchanged.
    return QStringLiteral("\t\t%1 = %2\n").arg(QLatin1StringView(name), value);
}

} // namespace

MCSEnterpriseSettings::MCSEnterpriseSettings(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // Returning here leaves settings in which no section is set, the same as an empty dictionary
    // gives.
    if (!reader.isPresent())
        return;
    readSection(reader, "entire", m_entire);
    readSection(reader, "addresses", m_addresses);
    readSection(reader, "files", m_files);
    readSection(reader, "item_mails", m_itemMail);
    readSection(reader, "mail", m_mail);
    readSection(reader, "security", m_security);
    readSection(reader, "share_link", m_shareLink);
    readSection(reader, "softwares", m_softwares);
    readSection(reader, "templates", m_templates);
    readSection(reader, "comments", m_comments);
    readSection(reader, "visitor", m_visitor);
}

QString MCSEnterpriseSettings::defaultItemMailTitle() const
{
    // The template counts only if the section was sent, it has a title and the title is not empty.
    // An empty title therefore gives the localised default, not an empty subject.
    if (m_templates && m_templates->itemMailTitle && !m_templates->itemMailTitle->isEmpty())
        return *m_templates->itemMailTitle;
    return MCSLocalizedString::localizedStringWithKey(QStringLiteral("item_mail.label.subject_default"));
}

QString MCSEnterpriseSettings::defaultItemMailMessage() const
{
    if (m_templates && m_templates->itemMailMessage && !m_templates->itemMailMessage->isEmpty())
        return *m_templates->itemMailMessage;
    // Unlike the title, the message has no localised default; without a template it is empty.
    return QString();
}

bool MCSEnterpriseSettings::isItemMailUnlimitExpirationDays() const
{
    // No item mail section, or one without default_limit, counts as unlimited, as does the value
    // -1 tested below. A default_limit of 7 gives false, and so does 0, which has no special
    // meaning here.
    if (!m_itemMail || !m_itemMail->expirationDays)
        return true;
    return m_itemMail->expirationDays->toLongLong() == -1;
}

QString MCSEnterpriseSettings::description() const
{
    using MCSObject::text;
    // Unset sections with several fields are replaced by default ones for printing, so the text
    // has the same lines whether or not a section was sent, and cannot show which were missing.
    const MCSEnterpriseEntireSettings entire = m_entire.value_or(MCSEnterpriseEntireSettings());
    const MCSEnterpriseItemMailSettings itemMail = m_itemMail.value_or(MCSEnterpriseItemMailSettings());
    const MCSEnterpriseFilesSettings files = m_files.value_or(MCSEnterpriseFilesSettings());
    const MCSEnterpriseShareLinkSettings shareLink = m_shareLink.value_or(MCSEnterpriseShareLinkSettings());
    const MCSEnterpriseTemplatesSettings templates = m_templates.value_or(MCSEnterpriseTemplatesSettings());
    QString result = MCSObject::descriptionHead("MCSEnterpriseSettings", this) + QStringLiteral("\n");
    result += QStringLiteral("\tentire\n") + line("showGroupIcon", entire.showGroupIcon)
        + line("withSama", entire.withSama) + line("useArchive", entire.useArchive);
    // A section with one field is read without a default copy: an unset section and a false flag
    // both print 0.
    result += QStringLiteral("\taddresses\n") + line("paramsRequired", m_addresses && m_addresses->paramsRequired);
    result += QStringLiteral("\tfiles\n") + line("byGroup", files.byGroup) + line("canVerify", files.canVerify)
        + line("highQualityStreaming", files.highQualityStreaming) + line("nonCache", files.nonCache)
        + line("notificationDefaultOff", files.notificationDefaultOff) + line("withoutPoster", files.withoutPoster);
    // The two limits go through text() because they are optional numbers, which neither overload
    // of line() takes.
    result += QStringLiteral("\titemMail\n") + line("autoRemove", itemMail.autoRemove)
        + line("autoSendPassword", itemMail.autoSendPassword) + line("downloadRestricted", itemMail.downloadRestricted)
        + line("expirationDays", text(itemMail.expirationDays)) + line("expiresAtRequired", itemMail.expiresAtRequired)
        + line("maxLimit", text(itemMail.maxLimit)) + line("notifyDefaultOff", itemMail.notifyDefaultOff)
        + line("passwordRequired", itemMail.passwordRequired);
    result += QStringLiteral("\tmail\n") + line("withGroup", m_mail && m_mail->withGroup);
    result += QStringLiteral("\tsecurity\n")
        + line("onetimePasswordRequired", m_security && m_security->onetimePasswordRequired);
    result += QStringLiteral("\tshareLink\n") + line("createShareLink", shareLink.createShareLink)
        + line("enabled", shareLink.enabled);
    result += QStringLiteral("\tsoftwares\n") + line("useOSXApp", m_softwares && m_softwares->useOSXApp);
    result += QStringLiteral("\ttemplates\n") + line("itemMailTitle", text(templates.itemMailTitle))
        + line("itemMailMessage", text(templates.itemMailMessage));
    result += QStringLiteral("\tcomments\n") + line("deletable", m_comments && m_comments->deletable);
    result += QStringLiteral("\tvisitor\n") + line("banItemMail", m_visitor && m_visitor->banItemMail);
    return result + QStringLiteral("}>");
}
