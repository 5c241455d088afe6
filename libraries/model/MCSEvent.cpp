/*
 * Turns the service's JSON for recent events into value objects and prints those objects for logs.
 * Reading runs from the outside in: MCSEventResponse::create hands its entries to MCSEvent, which
 * passes nested dictionaries on to the access, account and target classes, and these go down to
 * user and item. The description methods walk the same tree. Action texts become enumeration
 * values through one table of names, which also serves the way back, so its order must stay in
 * step with the enumeration.
 */
#include "model/MCSEvent.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include <array>

using MCSObject::text;

namespace {

// In the order of the enumeration's values.
const std::array<QString, 12> &actionNames()
{
    // The index of a name is its enumeration value: "rename" stands at 4, as MCSEventActionRename
    // does. A new action needs its name at the matching index, a larger array size, and "unknown"
    // kept last. With too few names the array would end in empty strings, and names.back() would
    // no longer give "unknown".
    static const std::array<QString, 12> names = {
        QStringLiteral("copy"),
        QStringLiteral("create"),
        QStringLiteral("modify"),
        QStringLiteral("move"),
        QStringLiteral("rename"),
        QStringLiteral("trash"),
        QStringLiteral("update_tags"),
        QStringLiteral("update_metadata"),
        QStringLiteral("create_property_value"),
        QStringLiteral("update_property_value"),
        QStringLiteral("destroy_property_value"),
        QStringLiteral("unknown"),
    };
    return names;
}

// Prints a nested part through its own description(), so it works for any type that has that
// method. An absent part shows as "(null)", which keeps its label in the log.
template<typename T>
QString partText(const std::optional<T> &part)
{
    return part ? part->description() : QStringLiteral("(null)");
}

} // namespace

QString MCSEventActionString(MCSEventAction action)
{
    // The unsigned cast lets one comparison cover the whole range. A value such as 40, which has
    // no name, fails index < 12 and gets the last entry instead of reading past the array.
    const auto index = static_cast<unsigned>(action);
    const auto &names = actionNames();
    return index < names.size() ? names[index] : names.back();
}

MCSEventAction MCSEventActionFromString(const std::optional<QString> &text)
{
    if (!text)
        return MCSEventAction::MCSEventActionUnknown;
    const auto &names = actionNames();
    // The loop stops before the last entry, since "unknown" reaches the same result through the
    // final return. The text "move" matches at i = 3 and is cast to MCSEventActionMove. The
    // comparison is case-sensitive, so "Move" gives MCSEventActionUnknown.
    for (unsigned i = 0; i + 1 < names.size(); ++i) {
        if (names[i] == *text)
            return static_cast<MCSEventAction>(i);
    }
    return MCSEventAction::MCSEventActionUnknown;
}

std::optional<MCSEventAccess> MCSEventAccess::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    // From here on an object is returned whatever the dictionary holds. A dictionary without the
    // expected keys gives an object with nothing filled in, which is not the same as std::nullopt.
    MCSEventAccess access;
    access.m_app = reader.string("app");
    return access;
}

QString MCSEventAccess::description() const
{
    // The arg() call binds to its own literal before the pieces are joined. A "%1" inside a
    // service text is therefore printed as it is and not taken for a placeholder; the other
    // descriptions here are built the same way.
    return MCSObject::descriptionHead("MCSEventAccess", this) + QStringLiteral("app=%1; ").arg(text(m_app))
        + QStringLiteral("}>");
}

std::optional<MCSEventUser> MCSEventUser::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSEventUser user;
    user.m_identifier = reader.number("id");
    user.m_name = reader.string("name");
    return user;
}

QString MCSEventUser::description() const
{
    return MCSObject::descriptionHead("MCSEventUser", this) + QStringLiteral("id=%1; ").arg(text(m_identifier))
        + QStringLiteral("name=%1; ").arg(text(m_name)) + QStringLiteral("}>");
}

std::optional<MCSEventAccount> MCSEventAccount::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSEventAccount account;
    account.m_enterpriseID = reader.number("enterprise_id");
    // The key is tested first, so the user is left absent when the account has none, while the
    // enterprise number is kept either way.
    if (const auto user = reader.dictionary("user"))
        account.m_user = MCSEventUser::create(*user);
    return account;
}

QString MCSEventAccount::description() const
{
    return MCSObject::descriptionHead("MCSEventAccount", this)
        + QStringLiteral("enterpriseID=%1; ").arg(text(m_enterpriseID))
        + QStringLiteral("user=%1; ").arg(partText(m_user)) + QStringLiteral("}>");
}

std::optional<MCSEventItem> MCSEventItem::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSEventItem item;
    item.m_identifier = reader.string("id");
    item.m_path = reader.string("path");
    item.m_projectName = reader.string("project_name");
    item.m_scheme = reader.string("scheme");
    item.m_type = reader.string("type");
    return item;
}

QString MCSEventItem::description() const
{
    return MCSObject::descriptionHead("MCSEventItem", this) + QStringLiteral("id=%1; ").arg(text(m_identifier))
        + QStringLiteral("path=%1; ").arg(text(m_path))
        + QStringLiteral("projectName=%1; ").arg(text(m_projectName))
        + QStringLiteral("scheme=%1; ").arg(text(m_scheme)) + QStringLiteral("type=%1; ").arg(text(m_type))
        + QStringLiteral("}>");
}

std::optional<MCSEventTarget> MCSEventTarget::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSEventTarget target;
    // The two items are read independently, so a target may hold either one, both or neither.
    if (const auto item = reader.dictionary("item"))
        target.m_item = MCSEventItem::create(*item);
    if (const auto toItem = reader.dictionary("to_item"))
        target.m_toItem = MCSEventItem::create(*toItem);
    return target;
}

QString MCSEventTarget::description() const
{
    QString result = MCSObject::descriptionHead("MCSEventTarget", this)
        + QStringLiteral("\n    item=%1; ").arg(partText(m_item));
    // The second item gets a line only when there is one, while a missing first item is still
    // printed as "(null)".
    if (m_toItem)
        result += QStringLiteral("\n    toItem=%1; ").arg(m_toItem->description());
    return result + QStringLiteral("}>");
}

std::optional<MCSEvent> MCSEvent::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSEvent event;
    if (const auto access = reader.dictionary("access"))
        event.m_access = MCSEventAccess::create(*access);
    if (const auto account = reader.dictionary("account"))
        event.m_account = MCSEventAccount::create(*account);
    if (const auto target = reader.dictionary("target"))
        event.m_target = MCSEventTarget::create(*target);
    event.m_performedAt = reader.date("performed_at");
    event.m_actionID = reader.string("action_id");
    // The action is a plain value and not an optional: a missing text and an unrecognised one both
    // end as MCSEventActionUnknown. The original text is not kept, so it cannot be recovered from
    // the event later.
    event.m_action = MCSEventActionFromString(reader.string("action"));
    return event;
}

QString MCSEvent::logDescription() const
{
    // Leaves out access, account, target and time, so the nested descriptions are not built for
    // this shorter text.
    return MCSObject::descriptionHead("MCSEvent", this)
        + QStringLiteral("action=%1; ").arg(MCSEventActionString(m_action))
        + QStringLiteral("actionID=%1; ").arg(text(m_actionID)) + QStringLiteral("}>");
}

QString MCSEvent::description() const
{
    return MCSObject::descriptionHead("MCSEvent", this)
        + QStringLiteral("\n  access=%1; ").arg(partText(m_access))
        + QStringLiteral("\n  account=%1; ").arg(partText(m_account))
        + QStringLiteral("\n  action=%1; ").arg(MCSEventActionString(m_action))
        + QStringLiteral("\n  actionID=%1; ").arg(text(m_actionID))
        + QStringLiteral("\n  performedAt=%1; ").arg(text(m_performedAt))
        + QStringLiteral("\n  target=%1; ").arg(partText(m_target)) + QStringLiteral("}>");
}

std::optional<MCSEventResponse> MCSEventResponse::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return std::nullopt;
    MCSEventResponse response;
    // The total is stored as sent and is not compared with the number of entries, so code using
    // both must not assume that they agree.
    response.m_totalCount = reader.number("total_count");
    if (const auto entries = reader.array("entries"))
        response.m_entries = MCSObject::listFromArray<MCSEvent>(*entries);
    return response;
}

QString MCSEventResponse::description() const
{
    QStringList entries;
    if (m_entries) {
        for (const MCSEvent &event : *m_entries)
            entries.append(event.description());
    }
    // An absent list prints "(null)" and an empty one "()", so the log tells the two cases apart.
    // Two events print as "(first,", a line break, then "second)".
    const QString entriesText = m_entries ? QStringLiteral("(") + entries.join(QStringLiteral(",\n")) + QStringLiteral(")")
                                          : QStringLiteral("(null)");
    return MCSObject::descriptionHead("MCSEventResponse", this)
        + QStringLiteral("totalCount=%1; ").arg(text(m_totalCount))
        + QStringLiteral("entries= {\n") + QStringLiteral("entries= { %1\n").arg(entriesText) + QStringLiteral("}>");
}
