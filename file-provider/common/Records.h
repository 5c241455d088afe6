#pragma once

#include "fileprovider/ItemIdentifier.h"
#include "fileprovider/ItemTypes.h"
#include "fileprovider/Result.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow::common {

using fileprovider::ItemCapabilities;
using fileprovider::ItemIdentifier;
using fileprovider::Result;

// The signed-in user's role in a project.
enum class VolumeRole { none, owner, manager, editor, viewer, previewer, uploader };

QString volumeRoleName(VolumeRole role);
// The service's member role: 0 owner, 1 manager, 2 editor, 3 viewer, 4 previewer, 5 uploader.
std::optional<VolumeRole> volumeRoleFromService(int role);
// What the items below a project folder allow a user of that role.
ItemCapabilities inheritedFolderCapabilities(VolumeRole role);

// An identifier as the service writes it: "0" is the root container.
ItemIdentifier identifierFromService(const QString &identifier);

// "2024-05-01T09:00:00.123Z": UTC with milliseconds.
QString ISO8601String(const QDateTime &date);
// An ISO 8601 time stamp with a zone ("Z" or an offset), with or without fractions.
std::optional<QDateTime> dateFromISO8601(const QString &text);

// An item's version as two numbers: the milliseconds since 1970 of the two dates, 0 without one.
struct Version
{
    Version(const std::optional<QDateTime> &content, const std::optional<QDateTime> &metadata);
    Version(qint64 content, qint64 metadata)
        : content(content)
        , metadata(metadata)
    {
    }

    qint64 content = 0;
    qint64 metadata = 0;
};

enum class EntryKind { file, folder };

// What the provider knows of one item of the service.
// What became of a new file's name when another item took it while the file was uploaded
// (MultipartUpload): the file was stored under a free name, or, where the clash showed only in
// the completion's answer, over that item.
enum class NameClash { none, storedUnderFreeName, storedOverAnother };

struct Entry
{
    enum class Type { Item, Root, ProjectFolder };

    ItemIdentifier identifier;
    ItemIdentifier parentIdentifier;
    QString filename;
    EntryKind kind = EntryKind::file;
    std::optional<QDateTime> modifiedDate;
    std::optional<qint64> size;
    ItemCapabilities capabilities;
    std::optional<VolumeRole> volumeRole;
    Type type = Type::Item;
    NameClash nameClash = NameClash::none;
    // Not the service's: set on a folder the creation that made it answered, which holds nothing
    // yet (not on one found in its place, another client's or after a lost answer).
    bool madeEmpty = false;
    // A file's time as the upload that stored its contents gave it ("mtime"), where the service
    // keeps one; modifiedDate is when the service last changed the item (a rename too).
    std::optional<QDateTime> contentModifiedDate;
    // Counts the contents the service stored under the file ("version"), where it tells.
    std::optional<qint64> contentVersion;
};

// The root container: the projects and the user's own folder.
struct RootEntry : Entry
{
    RootEntry();
};

// The folder of a project as the root shows it, with the user's role in the project.
struct ProjectFolderEntry : Entry
{
    ProjectFolderEntry(ItemIdentifier identifier, QString name, VolumeRole role);
};

// An item of the service (GET /items/{id}).
struct KVTItem
{
    QString identifier;
    EntryKind kind = EntryKind::file;
    QString name;
    std::optional<qint64> size;
    std::optional<QDateTime> modifiedAt;
    QString parentIdentifier; // empty for none
    quint8 myFolder = 0;      // 1: the user's own folder
    std::optional<VolumeRole> volumeRole;
    std::optional<ItemCapabilities> permissions;
    // The file's version where the service gives one ("version"): above 1, it stored contents
    // over an earlier version.
    std::optional<qint64> version;
    // Not the service's: set by the upload that made the item.
    NameClash nameClash = NameClash::none;
    // The time the last upload gave the file ("mtime"), where it gave one.
    std::optional<QDateTime> mtime;

    static Result<KVTItem> decode(const QJsonValue &json);
    // The user's own folder carries the owner's role.
    Entry entry() const;
};

// A project of the user (GET /users/me/my_volumes).
struct KVTVolume
{
    QString identifier;
    QString itemIdentifier; // the project's folder
    QString name;
    QString nameWithoutPrefix;
    bool owned = false;
    VolumeRole role = VolumeRole::none;
    // When the service gives one ("modified_at", else "updated_at").
    std::optional<QDateTime> modifiedAt;

    static Result<std::vector<KVTVolume>> decodeList(const QJsonValue &json);
    // Own projects are named without the owner's prefix, others by their full name: the
    // owner's prefix keeps apart the projects of two owners that bear the same name.
    ProjectFolderEntry entry() const;
};

// One child in a page of a folder (GET /folders/{id}/children).
struct LSItem
{
    QString identifier;
    EntryKind kind = EntryKind::file;
    QString name;
    std::optional<qint64> size;
    std::optional<QDateTime> modifiedAt;
    // As the item's: "mtime" and "version", where the page gives them.
    std::optional<QDateTime> mtime;
    std::optional<qint64> version;

    Entry entry(const QString &parentIdentifier, VolumeRole inheritedVolumeRole) const;
};

struct LSPage
{
    qint64 totalCount = 0;
    std::vector<LSItem> entries;

    static Result<LSPage> decode(const QJsonValue &json);
    // The page straight from the answer's JSON text, without a JSON document in between: what
    // decode() makes of the document the text holds. None where the text is not such a page, or
    // takes a form this reader leaves to the JSON parser (a number with a fraction or exponent,
    // an escaped surrogate, a field given twice, deep nesting); the text then goes that way.
    static std::optional<LSPage> read(QByteArrayView text);
};

enum class KVTEventActionType { copy, create, modify, move, rename, restore, trash, unknown };

// One event of the service's activity feed (GET /events?since=...).
struct KVTEvent
{
    struct Account
    {
        qint64 userID = 0;
        QString userName;
    };
    struct ItemReference
    {
        std::optional<QString> id;
        std::optional<QString> inode;
        std::optional<QString> path;
    };

    QString access; // the channel of the change: "app" for the suite's programs, "web" otherwise
    Account account;
    KVTEventActionType action = KVTEventActionType::unknown;
    QString actionRawValue;
    ItemReference target;
    std::optional<ItemReference> copyDestination;
    QDateTime performedAt;

    static Result<std::vector<KVTEvent>> decodeList(const QJsonValue &json);
    // The events straight from the JSON text of the answer, as decodeList() takes them from the
    // document the text holds; none where the text is no such list or takes a form the reader
    // leaves to the JSON parser (as LSPage::read()).
    static std::optional<std::vector<KVTEvent>> read(QByteArrayView text);
    // "action: rename target.item.id: 201 target.item.path: /a/b performedAt: ... access: web account: ..."
    QString description() const;
};

// One page of the feed of events: its events, and how many the whole feed holds ("total_count",
// none when the answer does not say).
struct KVTEventPage
{
    std::vector<KVTEvent> events;
    std::optional<qint64> totalCount;

    static Result<KVTEventPage> decode(const QJsonValue &json);
    // As KVTEvent::read(), with the count.
    static std::optional<KVTEventPage> read(QByteArrayView text);
};

// The trash entry of a trashed path (GET /trash/items?path=...).
struct KVTTrashItem
{
    QString identifier;
    QString name;
    QString path;

    static Result<KVTTrashItem> decode(const QJsonValue &json);
};

// The signed-in user (GET /users/me); `json` is the record as the service sent it.
struct KVTUser
{
    qint64 id = 0;
    QString login;
    QString name;
    std::optional<QString> role;
    QJsonObject json;

    static Result<KVTUser> decode(const QJsonObject &json);
};

} // namespace ferrow::common

namespace ferrow::common {

// A file creation in flight: the sync application lists them.
struct Transfer
{
    QString transferID;
    QString parentID;
    QString name;
    KVTEventActionType action = KVTEventActionType::create;
};

} // namespace ferrow::common
