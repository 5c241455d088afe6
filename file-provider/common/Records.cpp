#include "Records.h"

#include "common/CommonError.h"

#include <QJsonArray>
#include <QTimeZone>

#include <array>

namespace ferrow::common {

using fileprovider::ItemCapability;

namespace {

// Identifiers come as texts, sometimes as numbers.
std::optional<QString> identifierValue(const QJsonValue &value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return std::nullopt;
}

std::optional<qint64> optionalSize(const QJsonValue &value)
{
    if (!value.isDouble() || value.toDouble() < 0)
        return std::nullopt;
    return value.toInteger();
}

std::optional<QDateTime> optionalDate(const QJsonValue &value)
{
    return value.isString() ? dateFromISO8601(value.toString()) : std::nullopt;
}

std::optional<EntryKind> kindValue(const QJsonValue &value)
{
    const QString text = value.toString();
    if (text == QLatin1String("folder"))
        return EntryKind::folder;
    if (text == QLatin1String("file"))
        return EntryKind::file;
    return std::nullopt;
}

std::optional<QString> textOrNumber(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return std::nullopt;
}

// What the service's permissions let the user do with one item.
ItemCapabilities capabilitiesFromPermissions(const QJsonObject &permissions, EntryKind kind)
{
    const auto can = [&permissions](const char *name) { return permissions.value(QLatin1String(name)).toBool(); };
    ItemCapabilities capabilities;
    // Whoever sees a folder may list it.
    if (kind == EntryKind::folder || can("can_download"))
        capabilities |= ItemCapability::Reading;
    if (kind == EntryKind::folder ? can("can_upload") : can("can_edit_contents"))
        capabilities |= ItemCapability::Writing;
    if (can("can_move"))
        capabilities |= ItemCapability::Reparenting;
    if (can("can_rename"))
        capabilities |= ItemCapability::Renaming;
    if (can("can_delete"))
        capabilities |= ItemCapability::Trashing | ItemCapability::Deleting;
    return capabilities;
}

KVTEventActionType actionType(const QString &raw)
{
    static const std::array<std::pair<const char *, KVTEventActionType>, 7> names{{
        {"copy", KVTEventActionType::copy},
        {"create", KVTEventActionType::create},
        {"modify", KVTEventActionType::modify},
        {"move", KVTEventActionType::move},
        {"rename", KVTEventActionType::rename},
        {"restore", KVTEventActionType::restore},
        {"trash", KVTEventActionType::trash},
    }};
    for (const auto &[name, type] : names) {
        if (raw == QLatin1String(name))
            return type;
    }
    return KVTEventActionType::unknown;
}

KVTEvent::ItemReference itemReference(const QJsonObject &object)
{
    return {textOrNumber(object, "id"), textOrNumber(object, "inode"), textOrNumber(object, "path")};
}

QJsonArray entriesOf(const QJsonValue &json)
{
    if (json.isArray())
        return json.toArray();
    return json.toObject().value(QStringLiteral("entries")).toArray();
}

} // namespace

QString volumeRoleName(VolumeRole role)
{
    switch (role) {
    case VolumeRole::none:
        return QStringLiteral("none");
    case VolumeRole::owner:
        return QStringLiteral("owner");
    case VolumeRole::manager:
        return QStringLiteral("manager");
    case VolumeRole::editor:
        return QStringLiteral("editor");
    case VolumeRole::viewer:
        return QStringLiteral("viewer");
    case VolumeRole::previewer:
        return QStringLiteral("previewer");
    case VolumeRole::uploader:
        return QStringLiteral("uploader");
    }
    return {};
}

std::optional<VolumeRole> volumeRoleFromService(int role)
{
    switch (role) {
    case 0:
        return VolumeRole::owner;
    case 1:
        return VolumeRole::manager;
    case 2:
        return VolumeRole::editor;
    case 3:
        return VolumeRole::viewer;
    case 4:
        return VolumeRole::previewer;
    case 5:
        return VolumeRole::uploader;
    default:
        return std::nullopt;
    }
}

ItemCapabilities inheritedFolderCapabilities(VolumeRole role)
{
    switch (role) {
    case VolumeRole::owner:
    case VolumeRole::manager:
    case VolumeRole::editor:
        return ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Reparenting
               | ItemCapability::Renaming | ItemCapability::Trashing | ItemCapability::Deleting;
    case VolumeRole::uploader:
        return ItemCapability::Reading | ItemCapability::Writing;
    case VolumeRole::none:
    case VolumeRole::viewer:
    case VolumeRole::previewer:
        return ItemCapability::Reading;
    }
    return ItemCapability::Reading;
}

ItemIdentifier identifierFromService(const QString &identifier)
{
    if (identifier == QLatin1String("0"))
        return ItemIdentifier::rootContainer();
    return ItemIdentifier(identifier);
}

QString ISO8601String(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

namespace {

// The forms the service writes, read without QDateTime's general parser (a listing reads one
// per item): "2024-04-01T09:00:00+09:00", "2024-04-01T00:00:00Z", optionally with milliseconds
// (".123") before the zone. Anything else is left to the general parser.
std::optional<QDateTime> commonISO8601Date(QStringView text)
{
    const auto digits = [text](qsizetype at, qsizetype count) -> int {
        int value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    if (text.size() < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    qsizetype at = 19;
    int milliseconds = 0;
    if (text[at] == u'.') {
        if (text.size() < at + 4 || (milliseconds = digits(at + 1, 3)) < 0)
            return std::nullopt;
        at += 4;
    }
    int offsetSeconds = 0;
    if (text.size() == at + 1 && text[at] == u'Z') {
        offsetSeconds = 0;
    } else if (text.size() == at + 6 && (text[at] == u'+' || text[at] == u'-') && text[at + 3] == u':') {
        const int offsetHours = digits(at + 1, 2), offsetMinutes = digits(at + 4, 2);
        if (offsetHours < 0 || offsetHours > 14 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (text[at] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const qint64 msecs = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400000LL +
                         ((hour * 60LL + minute) * 60LL + second - offsetSeconds) * 1000LL + milliseconds;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

std::optional<QDateTime> dateFromISO8601(const QString &text)
{
    if (auto date = commonISO8601Date(text))
        return date;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A time without a zone would be read as local time.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return date.toUTC();
}

Version::Version(const std::optional<QDateTime> &contentDate, const std::optional<QDateTime> &metadataDate)
    : content(contentDate ? contentDate->toMSecsSinceEpoch() : 0)
    , metadata(metadataDate ? metadataDate->toMSecsSinceEpoch() : 0)
{
}

RootEntry::RootEntry()
{
    identifier = ItemIdentifier::rootContainer();
    parentIdentifier = ItemIdentifier::rootContainer();
    filename = QStringLiteral("/");
    kind = EntryKind::folder;
    capabilities = ItemCapability::Reading;
    type = Type::Root;
}

ProjectFolderEntry::ProjectFolderEntry(ItemIdentifier projectIdentifier, QString name, VolumeRole role)
{
    identifier = std::move(projectIdentifier);
    parentIdentifier = ItemIdentifier::rootContainer();
    filename = std::move(name);
    kind = EntryKind::folder;
    capabilities = inheritedFolderCapabilities(role);
    volumeRole = role;
    type = Type::ProjectFolder;
}

Result<KVTItem> KVTItem::decode(const QJsonValue &json)
{
    const QJsonObject object = json.toObject();
    const auto identifier = identifierValue(object.value(QStringLiteral("id")));
    const auto kind = kindValue(object.value(QStringLiteral("type")));
    if (!identifier || !kind || !object.value(QStringLiteral("name")).isString())
        return CommonError::undecodableAnswer(QStringLiteral("item"));
    KVTItem item;
    item.identifier = *identifier;
    item.kind = *kind;
    item.name = object.value(QStringLiteral("name")).toString();
    item.size = optionalSize(object.value(QStringLiteral("size")));
    item.modifiedAt = optionalDate(object.value(QStringLiteral("modified_at")));
    item.parentIdentifier = identifierValue(object.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id"))).value_or(QString());
    item.myFolder = object.value(QStringLiteral("my_folder")).toInt() == 1 ? 1 : 0;
    if (object.value(QStringLiteral("volume_role")).isDouble())
        item.volumeRole = volumeRoleFromService(object.value(QStringLiteral("volume_role")).toInt());
    if (object.value(QStringLiteral("my_permissions")).isObject())
        item.permissions = capabilitiesFromPermissions(object.value(QStringLiteral("my_permissions")).toObject(), *kind);
    if (object.value(QStringLiteral("version")).isDouble())
        item.version = object.value(QStringLiteral("version")).toInteger();
    item.mtime = optionalDate(object.value(QStringLiteral("mtime")));
    return item;
}

Entry KVTItem::entry() const
{
    Entry entry;
    entry.identifier = identifierFromService(identifier);
    entry.parentIdentifier = parentIdentifier.isEmpty() ? ItemIdentifier::rootContainer() : identifierFromService(parentIdentifier);
    entry.filename = name;
    entry.kind = kind;
    entry.modifiedDate = modifiedAt;
    entry.size = kind == EntryKind::file ? size : std::nullopt;
    entry.volumeRole = myFolder == 1 ? std::optional(VolumeRole::owner) : volumeRole;
    if (permissions)
        entry.capabilities = *permissions;
    else
        entry.capabilities = inheritedFolderCapabilities(entry.volumeRole.value_or(VolumeRole::none));
    entry.nameClash = nameClash;
    entry.contentModifiedDate = mtime;
    entry.contentVersion = version;
    return entry;
}

Result<std::vector<KVTVolume>> KVTVolume::decodeList(const QJsonValue &json)
{
    const QJsonValue volumes = json.isObject() && json.toObject().contains(QStringLiteral("volumes"))
                                   ? json.toObject().value(QStringLiteral("volumes"))
                                   : json;
    if (!volumes.isArray() && !volumes.toObject().value(QStringLiteral("entries")).isArray())
        return CommonError::undecodableAnswer(QStringLiteral("list of projects"));
    std::vector<KVTVolume> result;
    for (const QJsonValue &value : entriesOf(volumes)) {
        const QJsonObject object = value.toObject();
        const auto identifier = identifierValue(object.value(QStringLiteral("id")));
        const auto item = identifierValue(object.value(QStringLiteral("item_id")));
        if (!identifier || !item || !object.value(QStringLiteral("name")).isString())
            return CommonError::undecodableAnswer(QStringLiteral("project"));
        KVTVolume volume;
        volume.identifier = *identifier;
        volume.itemIdentifier = *item;
        volume.name = object.value(QStringLiteral("name")).toString();
        volume.nameWithoutPrefix = object.value(QStringLiteral("name_without_prefix")).toString();
        volume.owned = object.value(QStringLiteral("relationship")).toInt(-1) == 0;
        const QJsonValue role = object.contains(QStringLiteral("my_role")) ? object.value(QStringLiteral("my_role"))
                                                                           : object.value(QStringLiteral("role"));
        volume.role = volumeRoleFromService(role.toInt(-1)).value_or(VolumeRole::none);
        volume.modifiedAt = optionalDate(object.value(QStringLiteral("modified_at")));
        if (!volume.modifiedAt)
            volume.modifiedAt = optionalDate(object.value(QStringLiteral("updated_at")));
        result.push_back(volume);
    }
    return result;
}

ProjectFolderEntry KVTVolume::entry() const
{
    const QString shown = owned && !nameWithoutPrefix.isEmpty() ? nameWithoutPrefix : name;
    ProjectFolderEntry entry(identifierFromService(itemIdentifier), shown, role);
    entry.modifiedDate = modifiedAt;
    return entry;
}

Entry LSItem::entry(const QString &parent, VolumeRole inheritedVolumeRole) const
{
    Entry entry;
    entry.identifier = identifierFromService(identifier);
    entry.parentIdentifier = identifierFromService(parent);
    entry.filename = name;
    entry.kind = kind;
    entry.modifiedDate = modifiedAt;
    entry.size = kind == EntryKind::file ? size : std::nullopt;
    entry.capabilities = inheritedFolderCapabilities(inheritedVolumeRole);
    entry.volumeRole = inheritedVolumeRole;
    entry.contentModifiedDate = mtime;
    entry.contentVersion = version;
    return entry;
}

Result<LSPage> LSPage::decode(const QJsonValue &json)
{
    const QJsonObject object = json.toObject();
    if (!object.value(QStringLiteral("total_count")).isDouble() || !object.value(QStringLiteral("entries")).isArray())
        return CommonError::undecodableAnswer(QStringLiteral("page of children"));
    LSPage page;
    page.totalCount = object.value(QStringLiteral("total_count")).toInteger();
    const QJsonArray entries = object.value(QStringLiteral("entries")).toArray();
    page.entries.reserve(size_t(entries.size()));
    for (const QJsonValue &value : entries) {
        const QJsonObject child = value.toObject();
        const auto identifier = identifierValue(child.value(QLatin1String("id")));
        const auto kind = kindValue(child.value(QLatin1String("type")));
        const QJsonValue name = child.value(QLatin1String("name"));
        if (!identifier || !kind || !name.isString())
            return CommonError::undecodableAnswer(QStringLiteral("child"));
        LSItem item{*identifier, *kind, name.toString(), optionalSize(child.value(QLatin1String("size"))),
                    optionalDate(child.value(QLatin1String("modified_at")))};
        item.mtime = optionalDate(child.value(QLatin1String("mtime")));
        if (child.value(QLatin1String("version")).isDouble())
            item.version = child.value(QLatin1String("version")).toInteger();
        page.entries.push_back(std::move(item));
    }
    return page;
}

Result<std::vector<KVTEvent>> KVTEvent::decodeList(const QJsonValue &json)
{
    if (!json.toObject().value(QStringLiteral("entries")).isArray())
        return CommonError::undecodableAnswer(QStringLiteral("list of events"));
    std::vector<KVTEvent> events;
    for (const QJsonValue &value : entriesOf(json)) {
        const QJsonObject object = value.toObject();
        const auto performedAt = optionalDate(object.value(QStringLiteral("performed_at")));
        if (!performedAt || !object.value(QStringLiteral("action")).isString())
            return CommonError::undecodableAnswer(QStringLiteral("event"));
        KVTEvent event;
        event.access = object.value(QStringLiteral("access")).toString();
        const QJsonObject user = object.value(QStringLiteral("account")).toObject().value(QStringLiteral("user")).toObject();
        event.account = {user.value(QStringLiteral("id")).toInteger(), user.value(QStringLiteral("name")).toString()};
        event.actionRawValue = object.value(QStringLiteral("action")).toString();
        event.action = actionType(event.actionRawValue);
        const QJsonObject target = object.value(QStringLiteral("target")).toObject();
        event.target = itemReference(target.value(QStringLiteral("item")).toObject());
        if (target.value(QStringLiteral("to_item")).isObject())
            event.copyDestination = itemReference(target.value(QStringLiteral("to_item")).toObject());
        event.performedAt = *performedAt;
        events.push_back(event);
    }
    return events;
}

QString KVTEvent::description() const
{
    return QStringLiteral("action: %1 target.item.id: %2 target.item.path: %3 performedAt: %4 access: %5 account: %6")
        .arg(actionRawValue, target.id.value_or(QStringLiteral("nil")), target.path.value_or(QStringLiteral("nil")),
             ISO8601String(performedAt), access, account.userName);
}

Result<KVTTrashItem> KVTTrashItem::decode(const QJsonValue &json)
{
    const QJsonObject object = json.toObject();
    const auto identifier = identifierValue(object.value(QStringLiteral("id")));
    if (!identifier)
        return CommonError::undecodableAnswer(QStringLiteral("trash entry"));
    return KVTTrashItem{*identifier, object.value(QStringLiteral("name")).toString(),
                        object.value(QStringLiteral("path")).toString()};
}

Result<KVTUser> KVTUser::decode(const QJsonObject &json)
{
    if (!json.value(QStringLiteral("id")).isDouble() || !json.value(QStringLiteral("login")).isString())
        return CommonError::undecodableAnswer(QStringLiteral("user"));
    KVTUser user;
    user.id = json.value(QStringLiteral("id")).toInteger();
    user.login = json.value(QStringLiteral("login")).toString();
    user.name = json.value(QStringLiteral("name")).toString();
    if (json.value(QStringLiteral("role")).isString())
        user.role = json.value(QStringLiteral("role")).toString();
    user.json = json;
    return user;
}

} // namespace ferrow::common
