/*
 * Answers HTTP requests about the items of one shared ContentStore: lookups, listings, the trash,
 * the change feed, and renaming, moving, trashing and bulk filling. install() ties the handlers to
 * their routes; those that need a caller are wrapped by ContentStore::authorized(), while the web
 * page locks and loads the store itself. Rename, move and trash first pass movableItem(), then
 * change the record around itemLeaving() and itemAdded() and add an event. Paths and scopes are
 * worked out from the parent links, so the order of these steps decides which place an event or a
 * trashed item remembers.
 */
#include "FileProviderEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"

#include <QDateTime>

#include <httplib.h>

#include <algorithm>
#include <functional>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Kind = ContentStore::Kind;

// Stands in for the real id of the caller's home folder in item and feed answers. Parent links in
// the records hold the real id.
const QString MyFolder = QStringLiteral("01");
// The most events one page of the change feed holds, as the service's own feed gives them.
constexpr int MostEventsInPage = 100;

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

using http::notFound;

// "what" completes the sentence "You may not ...", so it has to be a verb phrase such as "rename
// this item".
void forbidden(Response &response, const QString &what)
{
    http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not %1.").arg(what));
}

void badRequest(Response &response, const QString &what)
{
    http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), what);
}

// Gives a copy: changing it leaves the store as it was, so handlers that write go through
// store.item() instead. An unknown id gives an empty object, whose fields read as empty or 0,
// which lets callers do without a check.
QJsonObject record(const ContentStore &store, const QString &id)
{
    const ContentStore::Item *item = store.item(id);
    return item ? item->record : QJsonObject();
}

// Empty for a project's folder or a home folder, for an unknown id, and for a trashed item, whose
// parent trashItem() takes away.
QString parentOf(const ContentStore &store, const QString &id)
{
    return record(store, id).value(QStringLiteral("parent")).toString();
}

// The folder at the top of an item's line: a project's folder or a home folder.
QString topOf(const ContentStore &store, const QString &id)
{
    QString current = id;
    // The bound ends the walk if parent links ever form a loop. The result is then empty, as it is
    // when the id or one of its ancestors is not in the store.
    for (int depth = 0; depth < 256 && store.item(current); ++depth) {
        const QString parent = parentOf(store, current);
        if (parent.isEmpty())
            return current;
        current = parent;
    }
    return {};
}

// "/<project>/a/b" in a project, "/a/b" in a home folder.
QString eventPath(const ContentStore &store, const QString &id)
{
    QStringList names;
    // Walks upward and prepends, so for b in a in project P the list grows from "b" to "a", "b"
    // and then "P", "a", "b", giving "/P/a/b".
    for (QString current = id; !current.isEmpty() && store.item(current); current = parentOf(store, current)) {
        const QJsonObject item = record(store, current);
        // A home folder adds no name: an item "a" right inside it reads "/a", and the home folder
        // itself "/".
        if (item.contains(QStringLiteral("home_of")))
            break;
        // The project's name without its prefix closes the path. The folder's own name is used if
        // the store does not find the project.
        if (item.contains(QStringLiteral("volume"))) {
            const auto volume = store.volume(item.value(QStringLiteral("volume")).toInteger());
            names.prepend(volume ? volume->value(QStringLiteral("name_without_prefix")).toString()
                                 : item.value(QStringLiteral("name")).toString());
            break;
        }
        names.prepend(item.value(QStringLiteral("name")).toString());
    }
    return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

// Who may see an item: the members of its project, or the owner of its home folder.
QJsonObject scopeOf(const ContentStore &store, const QString &id)
{
    // Only the top folder's record tells the project or the owner, so this needs the parent links
    // intact. For an item cut off from its top the scope names no owner, and scopeVisible() then
    // shows it to nobody.
    const QJsonObject top = record(store, topOf(store, id));
    if (top.contains(QStringLiteral("volume")))
        return {{QStringLiteral("volume"), top.value(QStringLiteral("volume"))}};
    return {{QStringLiteral("home_of"), top.value(QStringLiteral("home_of"))}};
}

bool scopeVisible(const ContentStore &store, const QJsonObject &scope, const QString &login)
{
    if (scope.contains(QStringLiteral("volume"))) {
        // The role is looked up at the time of asking, not when the scope was stored, so a change
        // of members also changes who sees older events and trashed items.
        const auto volume = store.volume(scope.value(QStringLiteral("volume")).toInteger());
        return volume && store.roleOf(*volume, login).has_value();
    }
    // Without the check for an empty login, a caller without a name would match a scope that has
    // no owner, as both read as empty strings.
    return !login.isEmpty() && scope.value(QStringLiteral("home_of")).toString() == login;
}

// The caller's own folder is "01" to the provider.
QString presented(const ContentStore &store, const QString &id, const QString &login)
{
    // Only the caller's own home folder is renamed; another user's keeps its real id.
    return id == store.homeOf(login) ? MyFolder : id;
}

// The answer depends on who asks: the id, the parent's id, "my_folder", the permissions and the
// role are all worked out for this login. The same item can therefore read differently to two
// callers.
QJsonObject itemJson(const ContentStore &store, const QString &id, const QString &login)
{
    const QJsonObject item = record(store, id);
    const bool folder = item.value(QStringLiteral("type")).toString() == QLatin1String("folder");
    QJsonObject json{
        {QStringLiteral("id"), presented(store, id, login)},
        {QStringLiteral("type"), item.value(QStringLiteral("type"))},
        {QStringLiteral("name"), item.value(QStringLiteral("name"))},
        {QStringLiteral("modified_at"), item.value(QStringLiteral("modified_at"))},
        {QStringLiteral("my_folder"), id == store.homeOf(login) ? 1 : 0},
        {QStringLiteral("my_permissions"), store.permissionsOf(id, login)},
    };
    // Folders carry no size, version or mtime. A file record without a version, such as those
    // fillFolder() makes, reads as 0 and is given out as 1.
    if (!folder) {
        json.insert(QStringLiteral("size"), item.value(QStringLiteral("size")).toInteger());
        // The version counts the contents stored; "mtime" is the one the last upload gave.
        json.insert(QStringLiteral("version"), std::max<qint64>(item.value(QStringLiteral("version")).toInteger(), 1));
        if (item.contains(QStringLiteral("mtime")))
            json.insert(QStringLiteral("mtime"), item.value(QStringLiteral("mtime")));
    }
    const QString parent = item.value(QStringLiteral("parent")).toString();
    // Three cases: an item inside a folder names that folder, a project's folder names "0" as its
    // parent, and a home folder gets no "parent" at all.
    if (!parent.isEmpty())
        json.insert(QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), presented(store, parent, login)}});
    else if (item.contains(QStringLiteral("volume")))
        json.insert(QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("0")}});
    // Left out when the item belongs to no project or the caller has no role in it.
    if (const auto volume = store.volumeOfItem(id)) {
        if (const auto role = store.roleOf(*volume, login))
            json.insert(QStringLiteral("volume_role"), *role);
    }
    return json;
}

// The shorter form for listings, the same for every caller: the id goes out as stored, without
// parent, permissions or role, which saves working those out for each entry of a page.
QJsonObject childJson(const ContentStore &store, const QString &id)
{
    const QJsonObject item = record(store, id);
    QJsonObject json{{QStringLiteral("id"), id},
                     {QStringLiteral("type"), item.value(QStringLiteral("type"))},
                     {QStringLiteral("name"), item.value(QStringLiteral("name"))},
                     {QStringLiteral("modified_at"), item.value(QStringLiteral("modified_at"))}};
    if (item.value(QStringLiteral("type")).toString() != QLatin1String("folder")) {
        json.insert(QStringLiteral("size"), item.value(QStringLiteral("size")).toInteger());
        // As the item's own answer has them.
        json.insert(QStringLiteral("version"), std::max<qint64>(item.value(QStringLiteral("version")).toInteger(), 1));
        if (item.contains(QStringLiteral("mtime")))
            json.insert(QStringLiteral("mtime"), item.value(QStringLiteral("mtime")));
    }
    return json;
}

// "inode" repeats the id. The path is worked out now, so a reference stored in an event keeps the
// path of that moment even if the item moves later.
QJsonObject reference(const ContentStore &store, const QString &id)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("inode"), id}, {QStringLiteral("path"), eventPath(store, id)}};
}

// The item and the caller's right to it, for the change-moving routes; answers when not.
std::optional<QString> movableItem(ContentStore &store, const QString &login, const Request &request, Response &response,
                                   const QString &permission, const QString &what)
{
    // The first part of the route, "folders" or "files", chooses the kind resolve() is asked for;
    // the second is the id. On nullopt the response is already filled, so the caller must return
    // without writing another.
    const Kind kind = http::pathArgument(request, 1) == QLatin1String("folders") ? Kind::Folder : Kind::File;
    const auto id = store.resolve(http::pathArgument(request, 2), login, kind);
    if (!id) {
        notFound(response);
        return std::nullopt;
    }
    const QJsonObject item = record(store, *id);
    // Refused whatever permissions the caller has: these folders are the tops that topOf() and
    // scopeOf() rely on for everything below them.
    if (item.contains(QStringLiteral("volume")) || item.contains(QStringLiteral("home_of"))) {
        forbidden(response, QStringLiteral("%1 a project or a home folder here").arg(what));
        return std::nullopt;
    }
    if (!store.can(*id, login, permission)) {
        forbidden(response, QStringLiteral("%1 this item").arg(what));
        return std::nullopt;
    }
    return id;
}

// Besides the conflict, tells the client a free name it could use instead and the id of the item
// that holds the wanted one.
void itemExists(Response &response, ContentStore &store, const QString &folder, const QString &name, const QString &existing)
{
    http::sendTypedError(response, 409, QStringLiteral("item_exists_error"), QStringLiteral("An item with the same name already exists."),
                         QJsonObject{{QStringLiteral("new_name"), store.freeName(folder, name)}, {QStringLiteral("id"), existing}});
}

} // namespace

void FileProviderEndpoints::annotateEvent(ContentStore &store, QJsonObject &event, const QString &itemID, const QString &toItemID)
{
    // Each event a millisecond of its own, so that "since" cuts between any two of them.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Three events in millisecond 1000 get 1000, 1001 and 1002. The times also keep rising when
    // the system clock is set back, so a burst of events can run slightly ahead of the clock.
    store.lastEventMilliseconds = std::max(now, store.lastEventMilliseconds + 1);
    event.insert(QStringLiteral("at_ms"), store.lastEventMilliseconds);
    // An event about an item the store does not hold keeps its time but gets no target or scope
    // here.
    if (!store.item(itemID))
        return;
    event.insert(QStringLiteral("feed_target"), reference(store, itemID));
    // The scope is that of the item, not of the destination, which adds a reference only.
    event.insert(QStringLiteral("feed_scope"), scopeOf(store, itemID));
    if (!toItemID.isEmpty() && store.item(toItemID))
        event.insert(QStringLiteral("feed_destination"), reference(store, toItemID));
}

void FileProviderEndpoints::sendChangeFeed(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QUrlQuery query = http::query(request);
    const QDateTime since = QDateTime::fromString(query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded), Qt::ISODateWithMs);
    // A time without a zone parses as local time and would shift with the machine's own zone, so
    // it is refused: "2024-01-01T00:00:00Z" passes, the same text without "Z" does not.
    if (!since.isValid() || since.timeSpec() == Qt::LocalTime) {
        badRequest(response, QStringLiteral("\"since\" takes an ISO 8601 time with its zone."));
        return;
    }
    // A page at a time, as the service gives its feed: at most MostEventsInPage, from "offset" on.
    bool limited = false;
    const int asked = query.queryItemValue(QStringLiteral("limit")).toInt(&limited);
    // A limit out of range is adjusted, not refused: 500 becomes 100 and 0 becomes 1. One that is
    // missing or no number gives 100.
    const int limit = limited ? std::clamp(asked, 1, MostEventsInPage) : MostEventsInPage;
    bool offsetGiven = false;
    const qint64 offset = query.queryItemValue(QStringLiteral("offset")).toLongLong(&offsetGiven);
    // A missing offset counts as 0, but one that is given and is negative or no number is refused.
    if (query.hasQueryItem(QStringLiteral("offset")) && (!offsetGiven || offset < 0)) {
        badRequest(response, QStringLiteral("\"offset\" takes a count of events from 0."));
        return;
    }
    const QString home = store.homeOf(login);
    // The first callback tells whether this caller may see a scope. The second works out a place
    // from the item as it is now, and gives none when the store does not hold the item.
    const ChangeFeedIndex::Page page = store.changeFeed.page(
        since.toMSecsSinceEpoch(), offset, limit, [&](const QJsonObject &scope) { return scopeVisible(store, scope, login); },
        [&store](const QJsonObject &event) -> std::optional<ChangeFeedIndex::Place> {
            // Events of the data documents: the item as it is now.
            QString item = event.value(QStringLiteral("item")).toString();
            // The id sits either in "item" itself or deeper, in target.item.id.
            if (item.isEmpty())
                item = event.value(QStringLiteral("target")).toObject().value(QStringLiteral("item")).toObject().value(QStringLiteral("id")).toString();
            if (!store.item(item))
                return std::nullopt;
            return ChangeFeedIndex::Place{reference(store, item), scopeOf(store, item)};
        });
    // Takes the side by value, so the "01" goes into the answer only and the stored event keeps
    // the real id for other callers.
    const auto present = [&home](QJsonObject side) {
        if (side.value(QStringLiteral("id")).toString() == home) {
            side.insert(QStringLiteral("id"), MyFolder);
            side.insert(QStringLiteral("inode"), MyFolder);
        }
        return side;
    };
    QJsonArray entries;
    for (const ChangeFeedIndex::Entry &seen : page.entries) {
        QJsonObject sides{{QStringLiteral("item"), present(seen.target)}};
        if (seen.event.contains(QStringLiteral("feed_destination")))
            sides.insert(QStringLiteral("to_item"), present(seen.event.value(QStringLiteral("feed_destination")).toObject()));
        // An event without "access" is reported as "web".
        entries.append(QJsonObject{
            {QStringLiteral("action"), seen.event.value(QStringLiteral("action"))},
            {QStringLiteral("access"), seen.event.value(QStringLiteral("access")).toString(QStringLiteral("web"))},
            {QStringLiteral("account"), QJsonObject{{QStringLiteral("user"), store.userJson(seen.event.value(QStringLiteral("login")).toString())}}},
            {QStringLiteral("target"), sides},
            {QStringLiteral("performed_at"), QDateTime::fromMSecsSinceEpoch(seen.at, Qt::UTC).toString(Qt::ISODateWithMs)},
        });
    }
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("total_count"), page.total},
                                              {QStringLiteral("entries"), entries}});
}

namespace {

void getItemPage(const std::shared_ptr<ContentStore> &store, const Request &request, Response &response)
{
    const QString id = http::pathArgument(request, 1);
    QString title;
    {
        // This route is not wrapped by authorized(), so it locks and loads the store here. Only
        // the title is read under the lock; the page is built from that copy afterwards.
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        // "0" is answered with a fixed title without looking for an item.
        if (id == QLatin1String("0"))
            title = QStringLiteral("My folder");
        else if (const ContentStore::Item *item = store->item(id))
            title = item->record.value(QStringLiteral("name")).toString();
    }
    // An empty title stands for "not found", which also covers an item whose record has no name.
    const bool found = !title.isEmpty();
    // Both values go into one arg() call, so a "%2" inside an item's name stays text and is not
    // replaced. The name and the id are escaped because they would otherwise be read as markup.
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>\n")
                             .arg(found ? title.toHtmlEscaped() : QStringLiteral("Not found"),
                                  found ? QStringLiteral("Item %1").arg(id.toHtmlEscaped()) : QStringLiteral("No such item."));
    response.status = found ? 200 : 404;
    response.set_content(page.toStdString(), "text/html; charset=utf-8");
}

void getItemByID(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = store.resolve(http::pathArgument(request, 1), login);
    if (!id) {
        notFound(response);
        return;
    }
    http::sendJson(response, 200, itemJson(store, *id, login));
}

void getFolderChildren(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto folder = store.resolve(http::pathArgument(request, 1), login, Kind::Folder);
    if (!folder) {
        notFound(response);
        return;
    }
    const QUrlQuery query = http::query(request);
    bool offsetOk = false;
    bool limitOk = false;
    const qint64 offset = query.queryItemValue(QStringLiteral("offset")).toLongLong(&offsetOk);
    const qint64 limit = query.queryItemValue(QStringLiteral("limit")).toLongLong(&limitOk);
    // Unlike in the change feed, both values must be given, and one out of range is refused
    // instead of adjusted.
    if (!offsetOk || !limitOk || offset < 0 || limit < 1 || limit > 1000) {
        badRequest(response, QStringLiteral("\"offset\" (0 or more) and \"limit\" (1 to 1000) are required."));
        return;
    }
    const QStringList children = store.children(*folder);
    QJsonArray entries;
    // With 250 children, offset 200 and limit 100 give entries 200 to 249. An offset past the end
    // gives no entries but still the full count. The size is tested first, so offset + limit is
    // not computed for a huge offset.
    for (qint64 i = offset; i < children.size() && i < offset + limit; ++i)
        entries.append(childJson(store, children.at(qsizetype(i))));
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("total_count"), qint64(children.size())},
                                              {QStringLiteral("entries"), entries}});
}

void getTrashItems(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QString path = http::query(request).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    std::optional<QString> latest;
    qint64 latestAt = -1;
    // Trashed items stay among the others, marked by "trashed_at_ms", so all items are searched.
    // Visibility goes by the scope stored when the item was trashed, since it has no parent left
    // to work one out from.
    for (auto it = store.items.constBegin(); it != store.items.constEnd(); ++it) {
        const QJsonObject &item = it->record;
        if (!item.contains(QStringLiteral("trashed_at_ms")) || item.value(QStringLiteral("trashed_path")).toString() != path
            || !scopeVisible(store, item.value(QStringLiteral("trashed_scope")).toObject(), login))
            continue;
        // Starting from -1, any real time wins. Of two with the same time, the one met first
        // stays.
        if (item.value(QStringLiteral("trashed_at_ms")).toInteger() > latestAt) {
            latestAt = item.value(QStringLiteral("trashed_at_ms")).toInteger();
            latest = it.key();
        }
    }
    if (!latest) {
        notFound(response);
        return;
    }
    const QJsonObject item = record(store, *latest);
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("id"), *latest},
                                              {QStringLiteral("name"), item.value(QStringLiteral("name"))},
                                              {QStringLiteral("type"), item.value(QStringLiteral("type"))},
                                              {QStringLiteral("path"), path}});
}

void renameItem(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = movableItem(store, login, request, response, QStringLiteral("can_rename"), QStringLiteral("rename"));
    if (!id)
        return;
    // Composed form, so that "e" with a combining accent and the single character "é" count as the
    // same name in the check below.
    const QString name = http::jsonBody(request).value(QStringLiteral("name")).toString().normalized(QString::NormalizationForm_C);
    if (!ContentStore::acceptableName(name)) {
        badRequest(response, QStringLiteral("The name is not one the service stores."));
        return;
    }
    const QString parent = parentOf(store, *id);
    // Finding the item itself is no conflict: it may be given the name it already has.
    if (const auto existing = store.childNamed(parent, name); existing && *existing != *id) {
        itemExists(response, store, parent, name, *existing);
        return;
    }
    // itemLeaving() comes while the record still has the old name and itemAdded() once it has the
    // new one; keep the change between them. The event follows, so its path shows the new name.
    store.itemLeaving(*id);
    ContentStore::Item *item = store.item(*id);
    item->record.insert(QStringLiteral("name"), name);
    store.itemAdded(*id);
    item->record.insert(QStringLiteral("modified_at"), nowText());
    store.addEvent(QStringLiteral("rename"), login, ContentStore::accessOf(request), *id);
    http::sendJson(response, 200, itemJson(store, *id, login));
}

void moveItem(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = movableItem(store, login, request, response, QStringLiteral("can_move"), QStringLiteral("move"));
    if (!id)
        return;
    // Through a variant, so the id may come as a JSON string or as a number: 7 reads as "7".
    const QString target = http::jsonBody(request).value(QStringLiteral("parent_id")).toVariant().toString();
    const auto folder = store.resolve(target, login, Kind::Folder);
    if (!folder) {
        notFound(response);
        return;
    }
    // Two rights are needed: "can_move" on the item, checked above, and "can_upload" on the folder
    // that receives it.
    if (!store.can(*folder, login, QStringLiteral("can_upload"))) {
        forbidden(response, QStringLiteral("move items into that folder"));
        return;
    }
    // Walks from the target folder up to its top. Meeting the item on the way means the target is
    // the item or lies inside it, and the move would close a loop of parents with no top.
    for (QString current = *folder; !current.isEmpty(); current = parentOf(store, current)) {
        if (current == *id) {
            badRequest(response, QStringLiteral("A folder cannot move into itself."));
            return;
        }
    }
    const QString name = record(store, *id).value(QStringLiteral("name")).toString();
    // Moving an item into the folder it is already in passes, since the name found there is its
    // own.
    if (const auto existing = store.childNamed(*folder, name); existing && *existing != *id) {
        itemExists(response, store, *folder, name, *existing);
        return;
    }
    // As in a rename, the parent changes between leaving and being added, and the event is made
    // last, with the path in the new folder.
    store.itemLeaving(*id);
    ContentStore::Item *item = store.item(*id);
    item->record.insert(QStringLiteral("parent"), *folder);
    store.itemAdded(*id);
    item->record.insert(QStringLiteral("modified_at"), nowText());
    store.addEvent(QStringLiteral("move"), login, ContentStore::accessOf(request), *id);
    http::sendJson(response, 200, itemJson(store, *id, login));
}

void trashItem(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = movableItem(store, login, request, response, QStringLiteral("can_delete"), QStringLiteral("delete"));
    if (!id)
        return;
    // The event names the item where it was; the trash finds it by that path.
    store.addEvent(QStringLiteral("trash"), login, ContentStore::accessOf(request), *id);
    store.itemLeaving(*id);
    ContentStore::Item *item = store.item(*id);
    // Path and scope must be read before the parent is taken below. Afterwards "/P/a/b" would read
    // as "/b", and the scope would find no project or owner.
    item->record.insert(QStringLiteral("trashed_path"), eventPath(store, *id));
    item->record.insert(QStringLiteral("trashed_scope"), scopeOf(store, *id));
    item->record.insert(QStringLiteral("trashed_at_ms"), QDateTime::currentMSecsSinceEpoch());
    // take() removes the parent and hands it over, so the former folder stays on record while
    // parentOf() reads empty from now on.
    item->record.insert(QStringLiteral("trashed_parent"), item->record.take(QStringLiteral("parent")));
    http::sendNoContent(response);
}

void fillFolder(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QJsonObject body = http::jsonBody(request);
    const auto folder = store.resolve(body.value(QStringLiteral("folder")).toVariant().toString(), login, Kind::Folder);
    if (!folder) {
        notFound(response);
        return;
    }
    const int count = body.value(QStringLiteral("count")).toInt();
    const QString prefix = body.value(QStringLiteral("prefix")).toString(QStringLiteral("file"));
    // One sample name is enough, as the names made below differ from it only in their digits.
    if (count < 1 || count > 100000 || !ContentStore::acceptableName(prefix + QStringLiteral("-1.txt"))) {
        badRequest(response, QStringLiteral("\"count\" takes 1 to 100000 and \"prefix\" a plain name."));
        return;
    }
    // Pads the numbers to equal length so that name order is number order: for a count of 250,
    // "file-001.txt" to "file-250.txt".
    const int digits = int(QString::number(count).size());
    const QString modified = nowText();
    for (int n = 1; n <= count; ++n) {
        ContentStore::Item item;
        const QString id = store.newID();
        item.record = QJsonObject{{QStringLiteral("id"), id},
                                  {QStringLiteral("type"), QStringLiteral("file")},
                                  {QStringLiteral("name"), QStringLiteral("%1-%2.txt").arg(prefix).arg(n, digits, 10, QLatin1Char('0'))},
                                  {QStringLiteral("parent"), *folder},
                                  {QStringLiteral("size"), 0},
                                  {QStringLiteral("uploader"), login},
                                  {QStringLiteral("modified_at"), modified}};
        store.items.insert(id, item);
    }
    // The records went straight into the map without itemAdded(), so the store is told once for
    // the whole batch.
    store.itemsChanged();
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("created"), count}, {QStringLiteral("folder"), *folder}});
}

} // namespace

void FileProviderEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    // The item's web page, where the provider's "copy URL" actions point. The service's real
    // page needs a web sign-in, which this stand-in has not: it names the item only.
    service.get("/f/([^/]+)", std::bind_front(getItemPage, store));

    // Holding the pointer by reference is enough here: route() is called only while install()
    // runs.
    const auto route = [&store](ContentStore::CallerHandler handler) {
        return ContentStore::authorized(store, std::move(handler));
    };

    service.get("/items/([^/]+)", route(getItemByID));

    service.get("/folders/([^/]+)/children", route(getFolderChildren));

    service.get("/trash/items", route(getTrashItems));

    // The two groups are the kind and the id, which movableItem() reads as arguments 1 and 2; the
    // move and delete routes must keep the same order.
    service.patch("/(folders|files)/([^/]+)", route(renameItem));

    service.put("/(folders|files)/([^/]+)/parent", route(moveItem));

    service.del("/(folders|files)/([^/]+)", route(trashItem));

    service.post("/dev/fill", route(fillFolder));
}

} // namespace ferrow::dev
