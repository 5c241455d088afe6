/*
 * Turns the service's JSON for an item mail into value objects and prints them as text.
 * MCSItemMail::create reads the mail's own fields, then has MCSObject::listFromArray build the
 * posted items and destinations from their arrays; the description methods nest in the same way. A
 * separate function picks the label for a download limit, and MCSDirectItemMail carries local
 * files and request fields that do not come from an answer.
 */
#include "model/MCSItemMail.h"

#include "model/JSONDictionary.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSObject.h"

using MCSObject::text;

std::optional<MCSItemMailDestination> MCSItemMailDestination::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // Tested before any field is read, so a value that is no dictionary gives no destination at
    // all, not one with all its fields absent.
    if (!reader.isPresent())
        return std::nullopt;
    MCSItemMailDestination destination;
    // Two similar keys go to different fields: "id" is the number in m_identifier, while
    // "identifier" is the text in m_linkName.
    destination.m_identifier = reader.number("id");
    destination.m_email = reader.string("email");
    destination.m_linkName = reader.string("identifier");
    destination.m_downloadLimit = reader.number("download_limit");
    destination.m_accessKey = reader.string("access_key");
    // A plain bool has no absent state, so afterwards an unsent flag cannot be told from one sent
    // as false.
    destination.m_checked = reader.boolean("checked");
    destination.m_createdAt = reader.date("created_at");
    destination.m_updatedAt = reader.date("updated_at");
    return destination;
}

QString MCSItemMailDestination::description() const
{
    // Each value goes into its own piece before the pieces are joined, so a value that contains
    // "%1" is not filled in by a later arg call.
    return MCSObject::descriptionHead("MCSItemMailDestination", this)
        + QStringLiteral("accessKey=%1; ").arg(text(m_accessKey))
        + QStringLiteral("checked=%1; ").arg(text(m_checked))
        + QStringLiteral("createdAt=%1; ").arg(text(m_createdAt))
        + QStringLiteral("downloadLimit=%1; ").arg(text(m_downloadLimit))
        + QStringLiteral("email=%1; ").arg(text(m_email))
        + QStringLiteral("identifier=%1; ").arg(text(m_identifier))
        + QStringLiteral("linkName=%1; ").arg(text(m_linkName))
        + QStringLiteral("updatedAt=%1; ").arg(text(m_updatedAt)) + QStringLiteral("}>");
}

std::optional<MCSPostedItem> MCSPostedItem::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSPostedItem item;
    item.m_identifier = reader.number("id");
    item.m_accessKey = reader.string("access_key");
    item.m_size = reader.number("size");
    item.m_name = reader.string("name");
    item.m_type = reader.string("type");
    item.m_createdAt = reader.date("created_at");
    item.m_updatedAt = reader.date("updated_at");
    return item;
}

QString MCSPostedItem::description() const
{
    return MCSObject::descriptionHead("MCSPostedItem", this)
        + QStringLiteral("identifier=%1; ").arg(text(m_identifier))
        + QStringLiteral("accessKey=%1; ").arg(text(m_accessKey))
        + QStringLiteral("size=%1; ").arg(text(m_size))
        + QStringLiteral("name=%1; ").arg(text(m_name))
        + QStringLiteral("type=%1; ").arg(text(m_type))
        + QStringLiteral("createdAt=%1; ").arg(text(m_createdAt))
        + QStringLiteral("updatedAt=%1; ").arg(text(m_updatedAt)) + QStringLiteral("}>");
}

std::optional<MCSItemMail> MCSItemMail::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // Only the dictionary itself is required. No field is checked after this point, so a mail
    // without an id is still returned and callers must test each optional they use.
    if (!reader.isPresent())
        return std::nullopt;
    MCSItemMail mail;
    mail.m_accessKey = reader.string("access_key");
    mail.m_createdAt = reader.date("created_at");
    mail.m_expiresAt = reader.date("expires_at");
    mail.m_hasPassword = reader.boolean("has_password");
    mail.m_identifier = reader.number("id");
    mail.m_message = reader.string("message");
    mail.m_notify = reader.boolean("notify");
    mail.m_shareLink = reader.boolean("share_link");
    mail.m_updatedAt = reader.date("updated_at");
    // The template argument chooses the class that the array's entries become, so it must match
    // the element type of the member vector.
    mail.m_postedItems = MCSObject::listFromArray<MCSPostedItem>(reader.array("posted_items"));
    mail.m_destinations = MCSObject::listFromArray<MCSItemMailDestination>(reader.array("destinations"));
    // m_isDirect still has its default, false. Whoever replaces a mail with a newer answer must
    // set the mark again, or it is lost.
    return mail;
}

QString MCSItemMail::description() const
{
    QString result = MCSObject::descriptionHead("MCSItemMail", this)
        + QStringLiteral("identifier=%1; ").arg(text(m_identifier))
        + QStringLiteral("accessKey=%1; ").arg(text(m_accessKey))
        + QStringLiteral("createdAt=%1; ").arg(text(m_createdAt))
        + QStringLiteral("expiresAt=%1; ").arg(text(m_expiresAt))
        + QStringLiteral("updatedAt=%1; ").arg(text(m_updatedAt))
        + QStringLiteral("message=%1; ").arg(text(m_message))
        + QStringLiteral("hasPassword=%1; ").arg(text(m_hasPassword))
        + QStringLiteral("notify=%1; ").arg(text(m_notify))
        + QStringLiteral("shareLink=%1; ").arg(text(m_shareLink))
        + QStringLiteral("isDirect=%1; ").arg(text(m_isDirect));
    // Each list is printed only when it has entries, so a mail without items shows no empty
    // braces.
    if (!m_postedItems.empty()) {
        result += QStringLiteral("\n\npostedItems={");
        for (const MCSPostedItem &item : m_postedItems)
            result += QStringLiteral("\t") + item.description() + QStringLiteral("\n");
        result += QStringLiteral("\t} ");
    }
    if (!m_destinations.empty()) {
        result += QStringLiteral("\ndestinations={\n");
        for (const MCSItemMailDestination &destination : m_destinations)
            result += QStringLiteral("  ") + destination.description() + QStringLiteral("\n");
        result += QStringLiteral("} ");
    }
    // The closing mark comes last so that the nested descriptions stand inside the mail's own.
    return result + QStringLiteral("}>");
}

std::optional<QString> MCSLocalizedDownloadLimitString(const std::optional<MCSNumber> &downloadLimit)
{
    // Absence has a meaning of its own here and is answered first; the switch below may then read
    // the number without testing the optional again.
    if (!downloadLimit)
        return MCSLocalizedString::localizedStringWithKey(QStringLiteral("item_mail.download-limit.unlmited"));
    // A limit of 1 gives the only-once label and 0 the limited one, while 5 reaches the default
    // and gives no label, so callers must handle an empty result.
    switch (downloadLimit->toLongLong()) {
    case 1:
        return MCSLocalizedString::localizedStringWithKey(QStringLiteral("item_mail.download-limit.only-once"));
    case 0:
        return MCSLocalizedString::localizedStringWithKey(QStringLiteral("item_mail.download-limit.lmited"));
    default:
        return std::nullopt;
    }
}

// Both arguments are taken by value and moved into the members, so a caller that passes
// temporaries causes no further copy.
MCSDirectItemMail::MCSDirectItemMail(QList<QUrl> urls, QJsonObject parametersForAPI)
    : m_urls(std::move(urls))
    , m_parametersForAPI(std::move(parametersForAPI))
{
}

QString MCSDirectItemMail::displayName() const
{
    QStringList names;
    names.reserve(m_urls.size());
    for (const QUrl &url : m_urls)
        names.append(url.adjusted(QUrl::StripTrailingSlash).fileName());
    return names.join(QStringLiteral(", "));
}
