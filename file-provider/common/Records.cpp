/*
 * Turns the service's JSON answers into items, projects, pages of children, events, trash entries
 * and users, and the first three further into entries. Answers are read in two ways: decode() and
 * decodeList() work on a parsed document and report errors, while read() walks the raw text with
 * AnswerReader and gives none when the parser should take over. Both ways share the date and
 * action helpers and have to agree on whatever read() accepts, so a rule changed in one needs the
 * same change in the other. Capabilities come from the service's permissions where an item has
 * them, otherwise from a role.
 */
#include "Records.h"

#include "common/CommonError.h"

#include <QJsonArray>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace ferrow::common {

using fileprovider::ItemCapability;

namespace {

// Identifiers come as texts, sometimes as numbers.
std::optional<QString> identifierValue(const QJsonValue &value)
{
    // An empty text counts as no identifier, so a record whose own id is empty is refused. The
    // number 42 and the text "42" give the same identifier.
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
    // toString() gives an empty text for a value of another kind, which matches neither name and
    // so ends in none; the decoders then refuse the record.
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
    // Unlike identifierValue(), this keeps an empty text as a value.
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
    // Writing depends on the kind: for a folder it means putting items into it, for a file
    // replacing its contents. A flag that is absent counts as refused, so an empty permissions
    // object leaves a folder with Reading and a file with nothing.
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
    // The comparison is exact, case included. A new action needs an enumerator and a line here,
    // with the array's size raised; until then it comes out as unknown, while the event keeps the
    // service's text in actionRawValue.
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
    // The order follows ItemReference's fields. Each is none on its own when the service leaves it
    // out, and an empty object gives a reference with all three none.
    return {textOrNumber(object, "id"), textOrNumber(object, "inode"), textOrNumber(object, "path")};
}

QJsonArray entriesOf(const QJsonValue &json)
{
    // A value of any other shape comes back as an empty array, just like an empty list, so callers
    // check the shape first to tell the two apart.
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
    // KVTVolume::decodeList() passes -1 for a role the service left out, which ends in the default
    // like any number not listed. Zero is the owner, so a plain toInt() on an absent field would
    // grant the most.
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
    // Used where no permissions of the item itself are known. An uploader may add to a folder but
    // not move, rename or delete; viewer, previewer and a role of none keep Reading.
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
    // The service calls its root folder "0". It has to become the provider's root identifier, or
    // the root's children would name a parent other than RootEntry's identifier.
    if (identifier == QLatin1String("0"))
        return ItemIdentifier::rootContainer();
    return ItemIdentifier(identifier);
}

QString ISO8601String(const QDateTime &date)
{
    // The conversion to UTC has to come before formatting, because the Z is a literal here and not
    // derived from the date: 09:00 at +09:00 becomes "T00:00:00.000Z".
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

namespace {

// The forms the service writes, read without QDateTime's general parser (a listing reads one
// per item): "2024-04-01T09:00:00+09:00", "2024-04-01T00:00:00Z", optionally with milliseconds
// (".123") before the zone. Anything else is left to the general parser.
template <class View>
std::optional<QDateTime> commonISO8601Date(View text)
{
    // Works for UTF-16 and Latin-1 views alike, so AnswerReader::date() can pass bytes of the
    // answer without making a QString.
    const auto unit = [text](qsizetype at) -> char16_t { return text[at].unicode(); };
    // Gives -1 at the first character that is no digit, which the range checks below then catch.
    // Callers make sure that at + count lies within the text.
    const auto digits = [unit](qsizetype at, qsizetype count) -> int {
        int value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = unit(i);
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    // Twenty characters are the shortest form, "2024-04-01T00:00:00Z". The length test has to
    // stand first, since the fixed positions are read without further checks.
    if (text.size() < 20 || unit(4) != u'-' || unit(7) != u'-' || unit(10) != u'T' || unit(13) != u':' || unit(16) != u':')
        return std::nullopt;
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // Month and day are tested here for being digits; QDate then refuses month 13 or 30 February.
    // A leap second of 60 gives none and is left to the general parser.
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    // Position 19 follows the seconds and holds a dot or the zone. Three fraction digits move it
    // to 23; with ".1234Z" the length tests of the zone below then fail, so the text gives none.
    qsizetype at = 19;
    int milliseconds = 0;
    if (unit(at) == u'.') {
        if (text.size() < at + 4 || (milliseconds = digits(at + 1, 3)) < 0)
            return std::nullopt;
        at += 4;
    }
    int offsetSeconds = 0;
    if (text.size() == at + 1 && unit(at) == u'Z') {
        offsetSeconds = 0;
    } else if (text.size() == at + 6 && (unit(at) == u'+' || unit(at) == u'-') && unit(at + 3) == u':') {
        const int offsetHours = digits(at + 1, 2), offsetMinutes = digits(at + 4, 2);
        if (offsetHours < 0 || offsetHours > 14 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        // Seconds east of UTC, negative for zones west of it: "+09:00" gives 32400, "-03:30" gives
        // -12600.
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (unit(at) == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    constexpr qint64 julianDayOf1970 = 2440588;
    // Local time less its offset is UTC. For "2024-04-01T09:00:00+09:00" the Julian day is
    // 2460402, 19814 days after 1 January 1970; the 32400 seconds of the day less 32400 of offset
    // leave 0, so the result is 1711929600000.
    const qint64 msecs = (date.toJulianDay() - julianDayOf1970) * 86400000LL +
                         ((hour * 60LL + minute) * 60LL + second - offsetSeconds) * 1000LL + milliseconds;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

std::optional<QDateTime> dateFromISO8601(const QString &text)
{
    // None from the quick reader says no more than that the text has another form. When both
    // readers fail, the caller decides what it means: optional dates stay empty, while an event
    // without a time is refused.
    if (auto date = commonISO8601Date(QStringView(text)))
        return date;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A time without a zone would be read as local time.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return date.toUTC();
}

// An absent date counts as 0, the same as 1 January 1970 at midnight UTC, so two versions without
// dates hold equal values. Changes within one millisecond are not told apart.
Version::Version(const std::optional<QDateTime> &contentDate, const std::optional<QDateTime> &metadataDate)
    : content(contentDate ? contentDate->toMSecsSinceEpoch() : 0)
    , metadata(metadataDate ? metadataDate->toMSecsSinceEpoch() : 0)
{
}

RootEntry::RootEntry()
{
    identifier = ItemIdentifier::rootContainer();
    // The root is its own parent, so a walk up the parents has to stop here instead of waiting for
    // an empty one.
    parentIdentifier = ItemIdentifier::rootContainer();
    filename = QStringLiteral("/");
    kind = EntryKind::folder;
    capabilities = ItemCapability::Reading;
    type = Type::Root;
}

ProjectFolderEntry::ProjectFolderEntry(ItemIdentifier projectIdentifier, QString name, VolumeRole role)
{
    // The identifier and the name are moved from, so the parameters must not be read after these
    // lines.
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
    // toObject() gives an empty object for any other kind of value, so null or an array fails on
    // the three required fields as well. Everything after them is optional.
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
    // A parent without a usable id leaves an empty text, which entry() turns into the root.
    item.parentIdentifier = identifierValue(object.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id"))).value_or(QString());
    item.myFolder = object.value(QStringLiteral("my_folder")).toInt() == 1 ? 1 : 0;
    // Without this test an absent role would read as 0, the owner. A number that
    // volumeRoleFromService() does not know leaves the role none.
    if (object.value(QStringLiteral("volume_role")).isDouble())
        item.volumeRole = volumeRoleFromService(object.value(QStringLiteral("volume_role")).toInt());
    // Stays none when the service sends no permissions, which entry() has to tell from permissions
    // that grant nothing.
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
    // A my_folder of 1 outweighs whatever role the service names.
    entry.volumeRole = myFolder == 1 ? std::optional(VolumeRole::owner) : volumeRole;
    // The item's own permissions win even when they grant less than the role would. With neither
    // permissions nor a role, VolumeRole::none leaves Reading.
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
    // Takes a bare array, an object with "entries", or either of these under "volumes". The shape
    // is tested before entriesOf() runs, since that would turn a wrong answer into an empty list,
    // as if the user had no projects.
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
        // One unusable project fails the whole list, so that a partial list is not taken for a
        // complete one.
        if (!identifier || !item || !object.value(QStringLiteral("name")).isString())
            return CommonError::undecodableAnswer(QStringLiteral("project"));
        KVTVolume volume;
        volume.identifier = *identifier;
        volume.itemIdentifier = *item;
        volume.name = object.value(QStringLiteral("name")).toString();
        volume.nameWithoutPrefix = object.value(QStringLiteral("name_without_prefix")).toString();
        // The default of -1 matters: 0 marks an owned project, and an absent field would otherwise
        // count as that.
        volume.owned = object.value(QStringLiteral("relationship")).toInt(-1) == 0;
        // my_role wins whenever its key is there, even with null, which then ends as
        // VolumeRole::none and not as the value of role.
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
    // Owned projects go by the name without its prefix, unless the service sent that empty or not
    // at all; others keep the full name.
    const QString shown = owned && !nameWithoutPrefix.isEmpty() ? nameWithoutPrefix : name;
    // The entry takes the item id, the kind of id KVTItem and LSItem give their entries too, and
    // not the project's own id.
    ProjectFolderEntry entry(identifierFromService(itemIdentifier), shown, role);
    entry.modifiedDate = modifiedAt;
    return entry;
}

Entry LSItem::entry(const QString &parent, VolumeRole inheritedVolumeRole) const
{
    Entry entry;
    entry.identifier = identifierFromService(identifier);
    // A listed child carries neither its parent nor its permissions, so the caller supplies the
    // parent's id and the role that decides the capabilities.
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
    // The count is required here, whereas KVTEventPage::decode() lets it be absent.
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
        // One unusable child fails the page; skipping it would leave the listing short with
        // nothing to show for it.
        if (!identifier || !kind || !name.isString())
            return CommonError::undecodableAnswer(QStringLiteral("child"));
        // The values go in by position, in the order of LSItem's fields, so a field added in front
        // of these would shift them.
        LSItem item{*identifier, *kind, name.toString(), optionalSize(child.value(QLatin1String("size"))),
                    optionalDate(child.value(QLatin1String("modified_at")))};
        item.mtime = optionalDate(child.value(QLatin1String("mtime")));
        if (child.value(QLatin1String("version")).isDouble())
            item.version = child.value(QLatin1String("version")).toInteger();
        page.entries.push_back(std::move(item));
    }
    return page;
}

namespace {

// Reads a page of children (or of events) from the JSON text of the answer in one pass, as
// LSPage::decode() (KVTEvent::decodeList()) reads the document QJsonDocument makes of the text,
// without making that document: a listing spent most of its time building and searching it, and
// the events of a few thousand changes made a document several times the size of its text. It
// takes the forms JSON writers use and gives up (none) on anything else, so that the JSON parser,
// which then reads the text, decides what becomes of it: malformed text, a number with a
// fraction or an exponent or of more than 15 digits where the answer needs its value, an escaped
// surrogate or a control character in a string, UTF-8 that is invalid or encodes a
// noncharacter, a key with an escape, a field given twice, nesting deeper than MaximumDepth, and
// an answer the decoding refuses.
class AnswerReader
{
public:
    // Keeps pointers into the text without copying it, so the bytes have to outlive the reader.
    // Reading moves m_at forward, so a reader serves one call of page() or events().
    explicit AnswerReader(QByteArrayView text)
        : m_at(reinterpret_cast<const unsigned char *>(text.data()))
        , m_end(m_at + text.size())
    {
    }

    std::optional<LSPage> page()
    {
        skipSpace();
        if (!consume('{'))
            return std::nullopt;
        LSPage page;
        bool total = false, entries = false;
        if (!members([&](QByteArrayView key) {
                if (is(key, "total_count")) {
                    std::optional<qint64> count;
                    // std::exchange() hands back the old flag, so a second "total_count" ends the
                    // reading here. A count that is no number ends it too, because decode()
                    // refuses such a page.
                    if (std::exchange(total, true) || !integer(count) || !count)
                        return false;
                    page.totalCount = *count;
                    return true;
                }
                if (is(key, "entries"))
                    return !std::exchange(entries, true) && children(page.entries);
                return skipValue(0);
            }))
            return std::nullopt;
        skipSpace();
        // Text after the closing brace is malformed JSON, and a page lacking one of the two fields
        // is one that decode() refuses.
        if (m_at != m_end || !total || !entries)
            return std::nullopt;
        return page;
    }

    // With `counted`, the page's "total_count" too (none when it is no number).
    std::optional<KVTEventPage> events(bool counted)
    {
        skipSpace();
        if (!consume('{'))
            return std::nullopt;
        KVTEventPage page;
        bool entries = false, total = false;
        if (!members([&](QByteArrayView key) {
                if (is(key, "entries"))
                    return !std::exchange(entries, true) && consume('[') && elements([this, &page] {
                        KVTEvent event;
                        if (!this->event(event))
                            return false;
                        page.events.push_back(std::move(event));
                        return true;
                    });
                // Without `counted` the field is skipped like an unknown one, so a repeated or
                // fractional count does not send the text to the parser. With it, a count that is
                // no number is accepted as none, in line with KVTEventPage::decode().
                if (counted && is(key, "total_count")) {
                    std::optional<qint64> count;
                    if (std::exchange(total, true) || !integer(count))
                        return false;
                    page.totalCount = count;
                    return true;
                }
                return skipValue(0);
            }))
            return std::nullopt;
        skipSpace();
        if (m_at != m_end || !entries)
            return std::nullopt;
        return page;
    }

private:
    // Bounds the recursion of skipValue(), so that deeply nested text cannot use up the stack.
    static constexpr int MaximumDepth = 32;
    // Integers the JSON parser holds exactly however it stores them: below 2^53.
    static constexpr int MaximumDigits = 15;

    template <std::size_t N>
    static bool is(QByteArrayView key, const char (&name)[N])
    {
        // N counts the literal's terminating zero: "id" has an N of 3 and matches a key of two
        // bytes. The length is compared first so that memcmp() stays within the key.
        return key.size() == qsizetype(N - 1) && std::memcmp(key.data(), name, N - 1) == 0;
    }

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool consume(char c)
    {
        // Leaves m_at in place on a mismatch, which lets callers try one character and then
        // another. White space is not skipped; callers do that first where JSON allows it.
        if (m_at == m_end || *m_at != static_cast<unsigned char>(c))
            return false;
        ++m_at;
        return true;
    }

    // The members of an object, from after its "{" to after its "}": `member(key)` reads each
    // value, from its first character.
    template <class Member>
    bool members(Member member)
    {
        // An empty object needs its own test, because inside the loop a key has to follow. For the
        // same reason a comma before the closing brace fails: plainKey() meets "}" instead of a
        // quote.
        skipSpace();
        if (consume('}'))
            return true;
        for (;;) {
            skipSpace();
            QByteArrayView key;
            if (!plainKey(key))
                return false;
            skipSpace();
            if (!consume(':'))
                return false;
            skipSpace();
            if (!member(key))
                return false;
            skipSpace();
            if (consume('}'))
                return true;
            if (!consume(','))
                return false;
        }
    }

    // A key without escapes, as its UTF-8 bytes.
    bool plainKey(QByteArrayView &key)
    {
        const unsigned char *start = m_at + 1;
        bool escaped = false;
        if (!scanString(escaped) || escaped)
            return false;
        // The view points into the answer's text. m_at is behind the closing quote by now, so the
        // length counts the bytes between the quotes: 2 for "id".
        key = QByteArrayView(reinterpret_cast<const char *>(start), m_at - 1 - start);
        return true;
    }

    // Moves past a string (at its opening quote) whose characters the JSON parser takes as they
    // are; `escaped` tells whether it holds an escape (of those that are taken).
    bool scanString(bool &escaped)
    {
        if (!consume('"'))
            return false;
        // Each turn handles what stopped the fast loop: the closing quote, a control character, an
        // escape or a byte beyond ASCII. Nothing is rewound on failure, since a false goes all the
        // way up and ends the reading.
        while (m_at < m_end) {
            // Most characters are plain ASCII: past them at once.
            while (m_at < m_end && *m_at >= 0x20 && *m_at < 0x80 && *m_at != '"' && *m_at != '\\')
                ++m_at;
            if (m_at == m_end)
                return false;
            const unsigned char c = *m_at;
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (m_end - m_at < 2)
                    return false;
                escaped = true;
                const unsigned char e = m_at[1];
                if (e == 'u') {
                    if (!hexUnit(m_at + 2))
                        return false;
                    m_at += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    m_at += 2;
                } else {
                    return false;
                }
            } else if (c < 0x80) {
                ++m_at;
            } else if (!utf8Character()) {
                return false;
            }
        }
        return false;
    }

    // The UTF-16 unit of "\uXXXX" (its four digits at `at`), none for a surrogate.
    std::optional<char16_t> hexUnit(const unsigned char *at) const
    {
        if (m_end - at < 4)
            return std::nullopt;
        // scanString() comes here to check an escape, string() to decode it. For "00e9" the unit
        // grows 0, 0, 14, 14 * 16 + 9 = 233, which is U+00E9.
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = at[i];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            unit = unit * 16 + digit;
        }
        // Half of a surrogate pair is no character alone, and joining two escapes is left to the
        // JSON parser.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return std::nullopt;
        return char16_t(unit);
    }

    // Moves past one UTF-8 encoded character beyond ASCII: shortest form, no surrogate, no
    // noncharacter, at most U+10FFFF.
    bool utf8Character()
    {
        const unsigned char lead = *m_at;
        int length = 0;
        char32_t code = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        // The narrowed ranges of the second byte do the refusing: after E0 and F0 a lower byte
        // would encode a character that fits a shorter form, after ED a higher one a surrogate,
        // after F4 a higher one a code beyond U+10FFFF. Leads C0 and C1 are left out because they
        // could encode nothing but ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (m_end - m_at < length)
            return false;
        // Each further byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and then 0x20AC,
        // the euro sign.
        for (int i = 1; i < length; ++i) {
            const unsigned char c = m_at[i];
            if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        // The mask catches the last two codes of every plane at once: 0x1FFFE and 0x1FFFF both
        // give 0xFFFE.
        if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        m_at += length;
        return true;
    }

    // A string value (at its opening quote).
    bool string(QString &value)
    {
        const unsigned char *start = m_at + 1;
        bool escaped = false;
        if (!scanString(escaped))
            return false;
        const unsigned char *end = m_at - 1;
        if (!escaped) {
            value = QString::fromUtf8(reinterpret_cast<const char *>(start), end - start);
            return true;
        }
        value.clear();
        const unsigned char *run = start;
        const auto flush = [&](const unsigned char *upTo) {
            value += QString::fromUtf8(reinterpret_cast<const char *>(run), upTo - run);
        };
        // Text between escapes is copied in runs. Going byte by byte works because no byte of a
        // longer UTF-8 character equals a backslash. For a\nb the run "a" is flushed, a line feed
        // is added, and "b" goes in with the last flush.
        for (const unsigned char *at = start; at < end;) {
            if (*at != '\\') {
                ++at;
                continue;
            }
            flush(at);
            char16_t unit = 0;
            switch (at[1]) {
            case 'b': unit = u'\b'; break;
            case 'f': unit = u'\f'; break;
            case 'n': unit = u'\n'; break;
            case 'r': unit = u'\r'; break;
            case 't': unit = u'\t'; break;
            // hexUnit() cannot give none here, because scanString() has accepted each escape up to
            // `end`. Decoding before that check would dereference an empty optional.
            case 'u': unit = *hexUnit(at + 2); break;
            default: unit = char16_t(at[1]); break;
            }
            value += QChar(unit);
            at += at[1] == 'u' ? 6 : 2;
            run = at;
        }
        flush(end);
        return true;
    }

    // A number (at its first character) of up to MaximumDigits digits before and after an
    // optional fraction, and no exponent; `integral` tells whether it has no fraction, `value`
    // holds it then.
    bool number(bool &integral, qint64 &value)
    {
        const bool negative = consume('-');
        const auto digits = [this](qint64 *into) {
            const unsigned char *start = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
                if (into)
                    *into = *into * 10 + (*m_at - '0');
                ++m_at;
            }
            return m_at - start;
        };
        if (m_at == m_end || *m_at < '0' || *m_at > '9')
            return false;
        // JSON allows no leading zeros: "0" and "0.5" pass, "007" does not.
        const bool leadingZero = *m_at == '0';
        value = 0;
        const qsizetype whole = digits(&value);
        if (whole > MaximumDigits || (leadingZero && whole > 1))
            return false;
        if (negative)
            value = -value;
        integral = !consume('.');
        if (!integral) {
            // The fraction is counted but not stored: "12.50" leaves 12 in `value` with `integral`
            // false, so callers that need an integer have to look at `integral`.
            const qsizetype fraction = digits(nullptr);
            if (fraction < 1 || fraction > MaximumDigits)
                return false;
        }
        // An exponent ends the reading even for a number that is merely skipped. Whatever else
        // follows is for the caller, which expects a comma or a closing bracket.
        return m_at == m_end || (*m_at != 'e' && *m_at != 'E');
    }

    // A value the page needs as an integer: the integer, or none for a value of another kind
    // (as QJsonValue::isDouble() answers for them). A number with a fraction is left to the
    // JSON parser.
    bool integer(std::optional<qint64> &value)
    {
        value.reset();
        if (m_at == m_end)
            return false;
        // True with none means a value of another kind was read past, and the caller decides
        // whether that will do; false means the reading is given up.
        if (*m_at != '-' && (*m_at < '0' || *m_at > '9'))
            return skipValue(0);
        bool integral = false;
        qint64 number = 0;
        if (!this->number(integral, number) || !integral)
            return false;
        value = number;
        return true;
    }

    // Moves past any value (at its first character).
    bool skipValue(int depth)
    {
        if (m_at == m_end || depth > MaximumDepth)
            return false;
        const auto literal = [this](QByteArrayView word) {
            // Nothing after the word is looked at; for "truex" the caller then fails on the x,
            // where it expects a comma or a bracket.
            if (m_end - m_at < word.size() || QByteArrayView(reinterpret_cast<const char *>(m_at), word.size()) != word)
                return false;
            m_at += word.size();
            return true;
        };
        switch (*m_at) {
        case '"': {
            bool escaped = false;
            return scanString(escaped);
        }
        case '{':
            ++m_at;
            return members([this, depth](QByteArrayView) { return skipValue(depth + 1); });
        case '[':
            ++m_at;
            return elements([this, depth] { return skipValue(depth + 1); });
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            bool integral = false;
            qint64 value = 0;
            return number(integral, value);
        }
        }
    }

    // The elements of an array, from after its "[" to after its "]": `element()` reads each,
    // from its first character.
    template <class Element>
    bool elements(Element element)
    {
        // Built like members(): the empty array is tested apart, and a comma before "]" fails
        // because `element` finds no value there.
        skipSpace();
        if (consume(']'))
            return true;
        for (;;) {
            skipSpace();
            if (!element())
                return false;
            skipSpace();
            if (consume(']'))
                return true;
            if (!consume(','))
                return false;
        }
    }

    bool children(std::vector<LSItem> &entries)
    {
        if (!consume('['))
            return false;
        return elements([this, &entries] {
            LSItem item;
            if (!child(item))
                return false;
            entries.push_back(std::move(item));
            return true;
        });
    }

    // A time stamp as optionalDate() reads it: none for a value that is no string, or a string
    // that is no time stamp.
    bool date(std::optional<QDateTime> &into)
    {
        into.reset();
        if (m_at == m_end || *m_at != '"')
            return skipValue(0);
        // The service's time stamps have no escapes and are ASCII: read from the bytes.
        const unsigned char *start = m_at + 1;
        bool escaped = false;
        if (!scanString(escaped))
            return false;
        const QLatin1StringView latin1(reinterpret_cast<const char *>(start), m_at - 1 - start);
        // Latin-1 takes each byte for one character, which is right for ASCII alone. A text with
        // longer UTF-8 characters or escapes goes the slower way through string().
        if (!escaped && std::all_of(start, m_at - 1, [](unsigned char c) { return c < 0x80; })) {
            if ((into = commonISO8601Date(latin1)))
                return true;
            into = dateFromISO8601(QString(latin1));
            return true;
        }
        m_at = start - 1;
        QString text;
        if (!string(text))
            return false;
        into = dateFromISO8601(text);
        return true;
    }

    // A value read as QJsonValue::toString() reads it: the string, or an empty one for a value
    // of another kind.
    bool text(QString &value)
    {
        value.clear();
        if (m_at < m_end && *m_at == '"')
            return string(value);
        return skipValue(0);
    }

    // A value read as textOrNumber() reads it: a string, an integer as its digits, or none.
    bool textOrNumber(std::optional<QString> &value)
    {
        value.reset();
        if (m_at == m_end)
            return false;
        if (*m_at == '"') {
            QString text;
            if (!string(text))
                return false;
            value = std::move(text);
            return true;
        }
        std::optional<qint64> number;
        if (!integer(number))
            return false;
        if (number)
            value = QString::number(*number);
        return true;
    }

    // The members of an object as QJsonValue::toObject() gives them (a value of another kind is
    // skipped, as an empty object): `member(key)` reads the value of each key among `wanted`,
    // which may come once each; the others are skipped.
    template <class Member>
    bool object(std::initializer_list<QByteArrayView> wanted, Member member)
    {
        if (m_at == m_end)
            return false;
        if (*m_at != '{')
            return skipValue(0);
        ++m_at;
        unsigned seen = 0;
        return members([&](QByteArrayView key) {
            // Each wanted name has the bit of its place in the list: with "id", "inode" and
            // "path", the last has 4. A second "path" finds that bit set in `seen` and ends the
            // reading. The bits of an unsigned limit how long the list may be.
            unsigned bit = 1;
            for (QByteArrayView name : wanted) {
                if (name == key)
                    return !(std::exchange(seen, seen | bit) & bit) && member(key);
                bit <<= 1;
            }
            return skipValue(0);
        });
    }

    // One event: its fields as KVTEvent::decodeList() reads them.
    bool event(KVTEvent &event)
    {
        if (m_at == m_end || *m_at != '{')
            return false;
        std::optional<QDateTime> performedAt;
        bool action = false;
        const bool read = object({"performed_at", "action", "access", "account", "target"}, [&](QByteArrayView key) {
            // Without a usable time the event is refused at once, as decodeList() does; an absent
            // field is caught after the object is read.
            if (is(key, "performed_at"))
                return date(performedAt) && performedAt;
            // The flag is set when the value starts as a text, which string() needs and
            // decodeList() demands of an action.
            if (is(key, "action"))
                return (action = m_at < m_end && *m_at == '"') && string(event.actionRawValue);
            if (is(key, "access"))
                return text(event.access);
            // The nested calls walk account, then user, then its two fields. A level that is null
            // or another kind of value is read past and leaves event.account as it was.
            if (is(key, "account"))
                return object({"user"}, [&](QByteArrayView) {
                    return object({"id", "name"}, [&](QByteArrayView key) {
                        if (is(key, "name"))
                            return text(event.account.userName);
                        std::optional<qint64> id;
                        if (!integer(id))
                            return false;
                        event.account.userID = id.value_or(0);
                        return true;
                    });
                });
            // "target" is the one name left of the five, so it needs no test; a name added to the
            // list above has to be handled before this return.
            return object({"item", "to_item"}, [&](QByteArrayView key) {
                if (is(key, "item"))
                    return reference(event.target);
                if (m_at < m_end && *m_at != '{')
                    return skipValue(0);
                // Set before reading, so that an empty "to_item" object still gives a destination
                // with no fields, as in decodeList(). A value of another kind leaves
                // copyDestination alone.
                event.copyDestination.emplace();
                return reference(*event.copyDestination);
            });
        });
        // `read` tells that the text could be read, not that the fields were there, so the two
        // required ones are tested separately.
        if (!read || !performedAt || !action)
            return false;
        event.action = actionType(event.actionRawValue);
        event.performedAt = *performedAt;
        return true;
    }

    // An item an event names, as itemReference() reads it.
    bool reference(KVTEvent::ItemReference &reference)
    {
        return object({"id", "inode", "path"}, [&](QByteArrayView key) {
            // object() lets the three wanted names through and no others, so what is neither "id"
            // nor "inode" is "path".
            return textOrNumber(is(key, "id") ? reference.id : is(key, "inode") ? reference.inode : reference.path);
        });
    }

    // One child: its fields as LSPage::decode() reads them.
    bool child(LSItem &item)
    {
        if (!consume('{'))
            return false;
        // Each field has its own bit, so `seen` serves both to refuse repeated keys through once()
        // and to test for the required fields at the end.
        enum Field { Id = 1, Type = 2, Name = 4, Size = 8, ModifiedAt = 16, Mtime = 32, Version = 64 };
        int seen = 0;
        const auto once = [&seen](Field field) { return !(std::exchange(seen, seen | field) & field); };
        if (!members([&](QByteArrayView key) {
                if (is(key, "id")) {
                    if (!once(Id) || m_at == m_end)
                        return false;
                    if (*m_at == '"')
                        return string(item.identifier) && !item.identifier.isEmpty();
                    std::optional<qint64> number;
                    if (!integer(number) || !number)
                        return false;
                    item.identifier = QString::number(*number);
                    return true;
                }
                if (is(key, "type")) {
                    // Anything but "file" and "folder" is no page of decode()'s.
                    QByteArrayView type;
                    // plainKey() reads the value here: it gives the bytes without making a
                    // QString, and a type written with escapes is left to the parser.
                    if (!once(Type) || m_at == m_end || *m_at != '"' || !plainKey(type))
                        return false;
                    if (is(type, "folder"))
                        item.kind = EntryKind::folder;
                    else if (is(type, "file"))
                        item.kind = EntryKind::file;
                    else
                        return false;
                    return true;
                }
                if (is(key, "name"))
                    return once(Name) && m_at < m_end && *m_at == '"' && string(item.name);
                if (is(key, "size")) {
                    if (!once(Size) || !integer(item.size))
                        return false;
                    if (item.size && *item.size < 0)
                        item.size.reset();
                    return true;
                }
                if (is(key, "modified_at"))
                    return once(ModifiedAt) && date(item.modifiedAt);
                if (is(key, "mtime"))
                    return once(Mtime) && date(item.mtime);
                if (is(key, "version"))
                    return once(Version) && integer(item.version);
                return skipValue(1);
            }))
            return false;
        // Id, Type and Name together are 7. A child with an id and a name alone has 5 and is
        // refused, as in decode().
        return (seen & (Id | Type | Name)) == (Id | Type | Name);
    }

    // The next byte to read. Methods compare it with m_end before they look at it, and new ones
    // have to do the same.
    const unsigned char *m_at;
    const unsigned char *m_end;
};

} // namespace

std::optional<LSPage> LSPage::read(QByteArrayView text)
{
    // The page holds its own copies of the texts, so the answer's bytes may go once this returns.
    return AnswerReader(text).page();
}

std::optional<std::vector<KVTEvent>> KVTEvent::read(QByteArrayView text)
{
    std::optional<KVTEventPage> page = AnswerReader(text).events(false);
    if (!page)
        return std::nullopt;
    return std::move(page->events);
}

std::optional<KVTEventPage> KVTEventPage::read(QByteArrayView text)
{
    return AnswerReader(text).events(true);
}

Result<KVTEventPage> KVTEventPage::decode(const QJsonValue &json)
{
    Result<std::vector<KVTEvent>> events = KVTEvent::decodeList(json);
    if (!events)
        return events.error();
    KVTEventPage page{std::move(events).value(), std::nullopt};
    const QJsonValue total = json.toObject().value(QStringLiteral("total_count"));
    // A count that is absent or no number is no error: it stays none, and the events are still
    // returned.
    if (total.isDouble())
        page.totalCount = total.toInteger();
    return page;
}

Result<std::vector<KVTEvent>> KVTEvent::decodeList(const QJsonValue &json)
{
    // toObject() on a bare array is empty, so such an answer is refused here although entriesOf()
    // would take it.
    if (!json.toObject().value(QStringLiteral("entries")).isArray())
        return CommonError::undecodableAnswer(QStringLiteral("list of events"));
    std::vector<KVTEvent> events;
    for (const QJsonValue &value : entriesOf(json)) {
        const QJsonObject object = value.toObject();
        const auto performedAt = optionalDate(object.value(QStringLiteral("performed_at")));
        // One event without a time or an action fails the list, so that a change is not dropped
        // unnoticed.
        if (!performedAt || !object.value(QStringLiteral("action")).isString())
            return CommonError::undecodableAnswer(QStringLiteral("event"));
        KVTEvent event;
        event.access = object.value(QStringLiteral("access")).toString();
        const QJsonObject user = object.value(QStringLiteral("account")).toObject().value(QStringLiteral("user")).toObject();
        event.account = {user.value(QStringLiteral("id")).toInteger(), user.value(QStringLiteral("name")).toString()};
        event.actionRawValue = object.value(QStringLiteral("action")).toString();
        event.action = actionType(event.actionRawValue);
        // An event without a target still passes, with a reference whose fields are none; whoever
        // uses the event has to allow for that.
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
    // The arg() with several arguments replaces all places in one step, so a "%1" inside a path
    // stays as it is, where chained calls could replace it. The text includes the item's path and
    // the user's name, which matters wherever it is logged.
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
    // The id alone is required; name and path are empty texts when the service leaves them out.
    return KVTTrashItem{*identifier, object.value(QStringLiteral("name")).toString(),
                        object.value(QStringLiteral("path")).toString()};
}

Result<KVTUser> KVTUser::decode(const QJsonObject &json)
{
    // A user's id has to be a number, whereas identifierValue() also takes a text.
    if (!json.value(QStringLiteral("id")).isDouble() || !json.value(QStringLiteral("login")).isString())
        return CommonError::undecodableAnswer(QStringLiteral("user"));
    KVTUser user;
    user.id = json.value(QStringLiteral("id")).toInteger();
    user.login = json.value(QStringLiteral("login")).toString();
    user.name = json.value(QStringLiteral("name")).toString();
    if (json.value(QStringLiteral("role")).isString())
        user.role = json.value(QStringLiteral("role")).toString();
    // The whole object is kept, so that fields not read here stay available.
    user.json = json;
    return user;
}

} // namespace ferrow::common
