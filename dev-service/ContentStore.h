#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "ChangeFeedIndex.h"
#include "StreamDigest.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace ferrow::dev {

class DevService;

// The service's files, folders, projects (volumes) and what hangs on them (comments, tags,
// property values, item mails, events), made from the data documents on first use and changed
// by the endpoints in memory.
//
// Data documents (see dev-service/demo/content.json and people.json):
//   "volumes":  [{id, item_id, name, name_without_prefix, volume_type, owner, members:[{id, login, role}]}]
//   "items":    [{id, type, name, parent | volume | home_of, content (file under the demo folder),
//                 thumbnail, uploader, extra, streamable, tags, property_values, comments, modified_at}]
//   "events":   [{id, action, login, item, to_item (copy), from_name (rename), from_parent (move),
//                 gone_item {path, type, volume | home_of} (trash), performed_at}], recorded as the
//                 item and its destination were then: each side {id, path, type, volume | home_of}
//   "properties", "item_mails", "addresses", "address_groups", "groups",
//   "user_details" {login: {...}}, "enterprise_details" {account: {...}},
//   "generated_folders" (GeneratedContent)
//
// Items are found by identifier, by the aliases "0" and "01" (the caller's home) or by a path
// identifier (the keyed path codec), whose paths read as the client writes them: "/a/b" in the
// home, "/<name without prefix>/a/" in the caller's own project, "/.<name>/a/" in another's.
//
// Not thread-safe by itself: the endpoints hold `mutex` around every use.
class ContentStore
{
public:
    struct Item
    {
        QJsonObject record;  // the data document's fields, kept up to date ("size" of a file too)
        QString contentPath; // files only: where the content lies on disk; empty for no content
        // Generated files (GeneratedContent): the size of the content made at the first read.
        std::optional<qint64> generatedSize;
        // Large generated files: their bytes are pseudo-random from this seed.
        std::optional<quint64> randomSeed;
        QByteArray sha1;     // hex SHA-1 of the content when it is known without reading it
    };

    // A part of a multipart upload, on disk: `size` bytes of `file` from `offset`.
    struct Part
    {
        QString file;
        qint64 offset = 0;
        quint64 size = 0;
        QByteArray etag;     // with its quotes
        quint64 serial = 0;  // which upload of this part number it is
    };

    // The parts that came in order go one after the other into one file, the upload's "joined"
    // file, with the running SHA-1 kept after each: completing an upload sent in order is a
    // rename. A part that comes out of order, again, or while another is being appended gets a
    // file of its own; completion then copies around it.
    struct Upload
    {
        QString parentID;
        QString fileID;               // new contents of this file; empty for a new file
        QString login;
        QString folder;               // its parts' folder
        std::map<quint64, Part> parts;
        QString joined;               // the file of the parts that came in order
        quint64 joinedParts = 0;      // parts 1..joinedParts were appended to it, in order
        qint64 joinedSize = 0;
        bool appending = false;       // a part is being appended to it now
        std::map<quint64, StreamDigest> chain; // SHA-1 of the joined file after part k
        bool completing = false;
    };

    enum class Kind { Any, File, Folder };

    explicit ContentStore(DevService &service);

    using CallerHandler = std::function<void(ContentStore &store, const QString &login,
                                             const httplib::Request &, httplib::Response &)>;
    // A route handler that answers 401 without a valid bearer token, and otherwise runs
    // `handler` for the grant's user with the store loaded and locked.
    static std::function<void(const httplib::Request &, httplib::Response &)>
    authorized(const std::shared_ptr<ContentStore> &store, CallerHandler handler);
    // The channel a request came by, for its events: "app" when it sent X-KVT-Client, else "web".
    static QString accessOf(const httplib::Request &request);
    // Registers every endpoint group of the service's content on one shared store.
    static void installEndpoints(DevService &service);

    std::recursive_mutex mutex;

    // Reads the data documents the first time; later calls do nothing.
    void ensureLoaded();

    // --- people
    QJsonObject userJson(const QString &login) const;
    std::optional<QString> loginOfUserID(qint64 id) const;
    QString enterpriseAccountOf(const QString &login) const;
    QJsonObject enterpriseJson(const QString &account) const;
    QJsonArray usersOfEnterprise(const QString &account) const;
    QJsonArray groupsOfEnterprise(qint64 enterpriseID) const;
    QString avatarFile(const QString &login) const;

    // --- volumes
    QJsonArray volumesOf(const QString &login) const;
    QJsonObject volumeJson(const QJsonObject &volume, const QString &login) const;
    std::optional<QJsonObject> volume(qint64 id) const;
    // The member's role (0 owner ... 5 uploader), or none for someone who is not a member.
    std::optional<int> roleOf(const QJsonObject &volume, const QString &login) const;
    QJsonObject permissionsOf(const QString &itemID, const QString &login) const;
    bool can(const QString &itemID, const QString &login, const QString &permission) const;
    // The file `itemArgument` names when the caller may download it; otherwise answers 404 or
    // 403 and gives none.
    std::optional<QString> downloadableFile(const QString &itemArgument, const QString &login, httplib::Response &response);

    // --- items
    // The item an identifier names for this caller, when the caller may see it.
    std::optional<QString> resolve(const QString &identifier, const QString &login, Kind kind = Kind::Any) const;
    std::optional<QString> resolvePath(const QString &path, const QString &login) const;
    const Item *item(const QString &id) const;
    Item *item(const QString &id);
    QString homeOf(const QString &login) const;
    bool isFolder(const QString &id) const;
    // A folder's children in name order, and the child of a name (compared in NFC), from an
    // index of every folder's children: a folder of many thousand items is listed page by page.
    QStringList children(const QString &id) const;
    std::optional<QString> childNamed(const QString &folderID, const QString &name) const;
    // Whoever adds an item, or changes an item's parent or name, says so: the index is made
    // again at the next lookup. One item added with its parent and name goes into the index in
    // place instead, and one item about to lose its parent or name (a rename, a move, the
    // trash) leaves it in place (itemLeaving before the change, itemAdded after it), so that
    // changing files one by one does not index the whole store each time.
    void itemsChanged() { ++m_itemsGeneration; }
    void itemAdded(const QString &id);
    void itemLeaving(const QString &id);
    // The service path of an item as the caller's client writes it.
    QString pathOf(const QString &id, const QString &login) const;
    // The project an item lies in; none for items in a home folder.
    std::optional<QJsonObject> volumeOfItem(const QString &id) const;
    bool visibleTo(const QString &id, const QString &login) const;
    QJsonObject itemJson(const QString &id, const QString &login, bool withChildren = true) const;
    // `access`: the channel of the request that makes the change (accessOf), for its event.
    QString createFolder(const QString &parentID, const QString &name, const QString &login, const QString &access);
    // Stores content already written to `path` (below contentDirectory(), now the store's), with
    // its size and hex SHA-1 as taken while it was written; the item's earlier content file, if
    // the store wrote it, goes.
    QString storeFileAt(const QString &parentID, const QString &name, const QString &path, qint64 size,
                        const QByteArray &sha1, const QString &login, const QString &access);
    // Where stored content lies: "content" in the service's data folder, else a temporary folder
    // of the store's, removed with it.
    QString contentDirectory();
    // Where a file's content lies; a generated file's is made now when it is not yet.
    QString contentPathOf(const QString &id);
    // A large generated file whose content is not made yet: where it goes, how large, from
    // which seed. The caller makes it (GeneratedContent::writeRandomFile) without the mutex;
    // contentPathOf() then finds it.
    struct PendingContent
    {
        QString path;
        qint64 size = 0;
        quint64 seed = 0;
    };
    std::optional<PendingContent> pendingContentOf(const QString &id);
    quint64 nextPartSerial() { return ++m_partSerial; }
    // A name the service stores: not empty or blank, no "/" or control characters, not "." or
    // "..", at most 255 characters.
    static bool acceptableName(const QString &name);
    // "name (1)", "name (2)"... the first that is free in the folder.
    QString freeName(const QString &folderID, const QString &name) const;
    QString newID();

    // --- comments, tags, property values, events, item mails
    // A comment as `login` sees it: unread until that user read it (writers have read their own).
    QJsonObject commentJson(const QJsonObject &comment, const QJsonArray &all, const QString &login) const;
    static bool commentReadBy(const QJsonObject &comment, const QString &login);
    // Whether the enterprise of `login` lets users delete their comments ("comments.deletable").
    bool commentsDeletable(const QString &login) const;
    // Records what `login` did to an item (and, for copies, moves and renames, where it went),
    // as both are now. The storage's own names ("upload", "create_folder") record "create".
    // The change feed's details are added as things are now (FileProviderEndpoints::annotateEvent).
    // `access` is the channel of the request that made the change ("app" or "web", accessOf).
    void addEvent(const QString &action, const QString &login, const QString &access, const QString &itemID, const QString &toItemID = {});
    // The caller's major events (item changes; not comments), newest first: those whose item or
    // destination the caller may see, at most `limit`; `totalCount` receives how many there are.
    QJsonArray events(const QString &login, int limit, int *totalCount = nullptr) const;
    qint64 nextNumber(const QString &counter);

    DevService &service;
    QMap<QString, Item> items;
    QJsonArray volumes;
    QJsonArray properties;
    QJsonArray eventList;
    ChangeFeedIndex changeFeed; // the same events, for the pages of the change feed
    QJsonArray itemMails;
    QMap<QString, Upload> uploads;      // by storage key
    QMap<QString, QString> fileTokens;  // download token -> file id
    QMap<QString, QString> appVersions; // login -> the version the program reported
    qint64 lastEventMilliseconds = 0; // of the newest event: each event gets a millisecond of its own

    // A file below the demo folder named by data; empty for a name that would leave it.
    QString demoFile(const QString &relative) const;

private:
    // Where a large generated file's content lies once made.
    QString randomContentPath(const QString &id, const Item &file);
    QJsonObject pathEntry(const QString &id, const QString &login) const;
    // The folders from the top down to the item itself, each as pathEntry() gives it.
    QJsonArray pathCollection(const QString &id, const QString &login) const;
    // The uploader of a file as an item names it.
    QJsonObject uploaderJson(const QString &uploader) const;
    // An item's place as events record it: {id, path, type, volume | home_of}; the path reads
    // "/<project>/a/b" in a project and "/a/b" in a home folder.
    QJsonObject eventSide(const QString &id) const;
    QString eventPathOf(const QString &id) const;
    QJsonObject normalizedEvent(const QJsonObject &event) const;
    std::optional<QJsonObject> eventSideFor(const QJsonObject &side, const QString &login) const;
    QString rootOf(const QString &id) const;

    struct Children
    {
        QStringList ids;                   // by name, then by identifier
        QHash<QString, QString> byName;    // NFC name -> the first child of that name
    };
    const Children &indexedChildren(const QString &id) const;
    // A child's name as stored, and where a child of `name` and `id` is, or would go, in the
    // name order of `children`.
    QString childName(const QString &child) const;
    qsizetype childPosition(const Children &children, const QString &name, const QString &id) const;

    bool m_loaded = false;
    quint64 m_itemsGeneration = 0;
    mutable std::optional<quint64> m_indexedGeneration;
    mutable QHash<QString, Children> m_children; // by folder
    qint64 m_nextID = 10000;
    std::unique_ptr<QTemporaryDir> m_temporaryContent;
    bool m_contentDirectoryReady = false;
    quint64 m_contentSerial = 0;
    quint64 m_partSerial = 0;
    QMap<QString, qint64> m_counters;
};

} // namespace ferrow::dev
