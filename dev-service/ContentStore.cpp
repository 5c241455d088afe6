/*
 * Keeps folders, files, projects and events in memory, filled from demo data, and builds the JSON
 * that describes them. Handlers wrapped by authorized() run after the caller is checked, with the
 * mutex held and the data loaded. resolve() turns what a caller names into an item id, and
 * permissionsOf() derives rights from the root of the item's parent chain, a home or a project
 * folder. Children are found through an index over items, so changes must be reported by
 * itemAdded(), itemLeaving() or itemsChanged(). addEvent() records the change for the event list
 * and the change feed.
 */
#include "ContentStore.h"

#include "AccountEndpoints.h"
#include "DevService.h"
#include "DirectItemMailEndpoints.h"
#include "DownloadEndpoints.h"
#include "FileProviderEndpoints.h"
#include "GeneratedContent.h"
#include "HelperJobEndpoints.h"
#include "HttpJson.h"
#include "ItemEndpoints.h"
#include "ShareLinkPageEndpoints.h"
#include "StorageEndpoints.h"
#include "StreamingEndpoints.h"
#include "VortaStagingEndpoints.h"

#include "SafeBase64.h"

#include "core/Dispatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ferrow::dev {

namespace {

// volumeJson() and permissionsOf() walk this list and write true or false for each name. A
// permission granted by a role below but missing here would not reach an answer, and can() would
// say false for it.
const QStringList PermissionNames = {
    QStringLiteral("can_comment"), QStringLiteral("can_copy"), QStringLiteral("can_delete"),
    QStringLiteral("can_delete_volume"), QStringLiteral("can_download"), QStringLiteral("can_edit_contents"),
    QStringLiteral("can_edit_metadata"), QStringLiteral("can_invite"), QStringLiteral("can_move"),
    QStringLiteral("can_preview"), QStringLiteral("can_rename"), QStringLiteral("can_rename_volume"),
    QStringLiteral("can_send_item_box"), QStringLiteral("can_share"), QStringLiteral("can_upload"),
};

// What each member role may do: 0 owner, 1 manager, 2 editor, 3 viewer, 4 previewer, 5 uploader.
QSet<QString> allowedForRole(int role)
{
    QSet<QString> all(PermissionNames.begin(), PermissionNames.end());
    // Owners and managers start from the whole list, so a name added to PermissionNames is theirs
    // at once. Editors and the roles after them spell out what they get and must be extended by
    // hand.
    switch (role) {
    case 0:
        return all;
    case 1:
        all.remove(QStringLiteral("can_delete_volume"));
        return all;
    case 2:
        return {QStringLiteral("can_comment"), QStringLiteral("can_copy"), QStringLiteral("can_delete"),
                QStringLiteral("can_download"), QStringLiteral("can_edit_contents"), QStringLiteral("can_edit_metadata"),
                QStringLiteral("can_move"), QStringLiteral("can_preview"), QStringLiteral("can_rename"),
                QStringLiteral("can_send_item_box"), QStringLiteral("can_share"), QStringLiteral("can_upload")};
    case 3:
        return {QStringLiteral("can_comment"), QStringLiteral("can_copy"), QStringLiteral("can_download"),
                QStringLiteral("can_preview"), QStringLiteral("can_send_item_box"), QStringLiteral("can_share")};
    case 4:
        return {QStringLiteral("can_comment"), QStringLiteral("can_preview")};
    case 5:
        return {QStringLiteral("can_upload")};
    // Callers pass -1 for somebody who is not a member, which ends here with nothing allowed.
    default:
        return {};
    }
}

// A home is not a project, so the rights to delete or rename a project and to invite people to it
// are taken out. The rest stays, as the owner of a home needs no role there.
QSet<QString> homePermissions()
{
    QSet<QString> all(PermissionNames.begin(), PermissionNames.end());
    all.remove(QStringLiteral("can_delete_volume"));
    all.remove(QStringLiteral("can_rename_volume"));
    all.remove(QStringLiteral("can_invite"));
    return all;
}

// Whole seconds in UTC. Two events of the same second carry the same text, so only their place in
// the event list tells which came first.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// The names are brought to NFC because the child index and the project names are compared in that
// form. Empty parts fall away: "/Docs//a.txt/" gives "Docs" and "a.txt", and "/" gives an empty
// list, which resolvePath() takes as the home.
QStringList pathComponents(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

ContentStore::ContentStore(DevService &owner)
    : service(owner)
{
}

// Wraps a handler so that it can work on the store without locking, loading or checking the caller
// itself. The returned function holds its own shared pointer, which keeps the store alive for as
// long as the endpoint is registered.
std::function<void(const httplib::Request &, httplib::Response &)>
ContentStore::authorized(const std::shared_ptr<ContentStore> &store, CallerHandler handler)
{
    return [store, handler](const httplib::Request &request, httplib::Response &response) {
        const auto grant = store->service.authorize(request, response);
        // Without a grant the handler does not run, and the response stays as authorize() left it.
        if (!grant)
            return;
        // Held until the handler returns, so wrapped handlers run one at a time and see no
        // half-made change. It also means that a slow handler holds up the others. Loading comes
        // after the lock, or two first requests could both fill the store.
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        handler(*store, grant->login, request, response);
    };
}

// Only the presence of a non-empty header counts, not its value. The result is what addEvent()
// stores as the event's access.
QString ContentStore::accessOf(const httplib::Request &request)
{
    return http::header(request, "X-KVT-Client").isEmpty() ? QStringLiteral("web") : QStringLiteral("app");
}

void ContentStore::installEndpoints(DevService &service)
{
    // One store is shared by all the endpoint groups, so an item made through one of them is found
    // by the others.
    auto store = std::make_shared<ContentStore>(service);
    AccountEndpoints::install(service, store);
    ItemEndpoints::install(service, store);
    DirectItemMailEndpoints::install(service, store);
    StorageEndpoints::install(service, store);
    DownloadEndpoints::install(service, store);
    FileProviderEndpoints::install(service, store);
    HelperJobEndpoints::install(service, store);
    StreamingEndpoints::install(service, store);
    ShareLinkPageEndpoints::install(service, store);
    VortaStagingEndpoints::install(service, store);
}

// Reads the demo data once, at the first authorized request. The order matters: items first, then
// the index is marked stale, then projects, and events last, because normalizing an event looks up
// its item and project.
void ContentStore::ensureLoaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    const QJsonObject data = service.state().data();
    for (const QJsonValue &value : data.value(QStringLiteral("items")).toArray()) {
        Item item;
        item.record = value.toObject();
        const QString content = item.record.value(QStringLiteral("content")).toString();
        // Served from where it lies: files of any size stay out of memory.
        const QFileInfo file(content.isEmpty() ? QString() : demoFile(content));
        if (file.isFile())
            item.contentPath = file.absoluteFilePath();
        // The size comes from the file on disk and replaces any size in the data document. A file
        // whose content is not found gets size 0, so the record does not promise bytes that cannot
        // be served.
        if (item.record.value(QStringLiteral("type")).toString() == QLatin1String("file"))
            item.record.insert(QStringLiteral("size"), item.contentPath.isEmpty() ? qint64(0) : file.size());
        items.insert(item.record.value(QStringLiteral("id")).toString(), item);
    }
    GeneratedContent::addTo(*this, data.value(QStringLiteral("generated_folders")).toArray());
    GeneratedContent::addLargeFiles(*this, data.value(QStringLiteral("generated_files")).toArray());
    // The loop above puts items in directly, without itemAdded(), so the child index has to be
    // built anew at the next lookup.
    itemsChanged();
    // Must be in place before the events below are normalized: eventSide() asks volumeOfItem(),
    // which searches this list. Without it, events in projects would be stored without their
    // project id, and eventSideFor() would then hide them from the members.
    volumes = data.value(QStringLiteral("volumes")).toArray();
    properties = data.value(QStringLiteral("properties")).toArray();
    QList<QJsonObject> loadedEvents;
    for (const QJsonValue &event : data.value(QStringLiteral("events")).toArray())
        loadedEvents.append(normalizedEvent(event.toObject()));
    // Newest first, as the service lists them.
    std::stable_sort(loadedEvents.begin(), loadedEvents.end(), [](const QJsonObject &a, const QJsonObject &b) {
        // Compared as times rather than as text, so entries written with different UTC offsets
        // still sort correctly. The sort is stable: events of the same time keep the order of the
        // data document.
        return QDateTime::fromString(a.value(QStringLiteral("performed_at")).toString(), Qt::ISODate)
               > QDateTime::fromString(b.value(QStringLiteral("performed_at")).toString(), Qt::ISODate);
    });
    // Goes from newest to oldest, so each event is added at the old end of both the list and the
    // feed. addEvent() works at the other end with prepend() and addNewest(), and the two must
    // keep the same direction.
    for (const QJsonObject &event : std::as_const(loadedEvents)) {
        eventList.append(event);
        changeFeed.addOldest(event);
    }
    itemMails = data.value(QStringLiteral("item_mails")).toArray();
}

QString ContentStore::demoFile(const QString &relative) const
{
    // Only names below the demo folder: data documents must not reach other files.
    const QString cleaned = QDir::cleanPath(relative);
    // cleanPath() has already folded the inner steps, so "images/../../x" has become "../x" and is
    // refused here, while "images/../x" has become "x" and passes. A refused name gives an empty
    // path, which callers must expect.
    if (cleaned.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(cleaned))
        return {};
    return QDir(DevService::demoDataDir()).filePath(cleaned);
}

// Looks for a number that is used neither by an item in memory nor in the service's state. Say the
// counter is at 5 and items holds 5 and 6: it moves to 7. If the state then offers 9, items is
// asked again from 9 on. The loop ends when both agree on one number.
QString ContentStore::newID()
{
    for (;;) {
        while (items.contains(QString::number(m_nextID)))
            ++m_nextID;
        const qint64 unused = service.state().unusedFrom(QStringLiteral("item"), m_nextID);
        if (unused == m_nextID)
            break;
        m_nextID = unused;
    }
    // The counter moves past the number handed out, so a second call gives another id even if the
    // first has not been put into items yet.
    return QString::number(m_nextID++);
}

// Each counter name has its own series. A new entry starts at 0 and is lifted to 1000, so the
// first number asked for is 1001, or a later one if the state already uses that. The last number
// given is kept, so the next search starts one above it.
qint64 ContentStore::nextNumber(const QString &counter)
{
    qint64 &value = m_counters[counter];
    if (value == 0)
        value = 1000;
    value = service.state().unusedFrom(counter, value + 1);
    return value;
}

// --- people

QJsonObject ContentStore::userJson(const QString &login) const
{
    // An unknown login gives an empty object rather than an error. Callers that pick single fields
    // from it then get undefined values.
    const auto user = service.state().user(login);
    if (!user)
        return {};
    const QJsonObject details = service.state().value(QStringLiteral("user_details")).toObject().value(login).toObject();
    // The login is percent-encoded in the avatar address, so "a@b" becomes "a%40b" and a slash in
    // a login cannot split the path.
    QJsonObject json{
        {QStringLiteral("id"), user->value(QStringLiteral("id"))},
        {QStringLiteral("account_id"), user->value(QStringLiteral("account_id"))},
        {QStringLiteral("login"), login},
        {QStringLiteral("name"), user->value(QStringLiteral("name"))},
        {QStringLiteral("role"), user->value(QStringLiteral("role"))},
        {QStringLiteral("email"), user->value(QStringLiteral("email"))},
        {QStringLiteral("avatar_url"), service.apiBaseUrl() + QStringLiteral("/api/avatar/") + QString::fromLatin1(QUrl::toPercentEncoding(login))},
    };
    // Only these keys are taken from the details, and only if they are there. A key that is absent
    // stays out of the answer instead of showing up as null.
    for (const char *key : {"group_id", "cloud_home", "first_name", "family_name", "space_amount", "space_used"}) {
        const QString name = QString::fromLatin1(key);
        if (details.contains(name))
            json.insert(name, details.value(name));
    }
    if (const auto vorta = service.transferPeer().userRecordFields(login)) {
        json.insert(QStringLiteral("vorta_user"), vorta->first);
        json.insert(QStringLiteral("vorta_server"), vorta->second);
    }
    return json;
}

std::optional<QString> ContentStore::loginOfUserID(qint64 id) const
{
    for (const QJsonValue &user : service.state().value(QStringLiteral("users")).toArray()) {
        if (user.toObject().value(QStringLiteral("id")).toInteger() == id)
            return user.toObject().value(QStringLiteral("login")).toString();
    }
    return std::nullopt;
}

// Gives an empty string both for an unknown login and for a user without an enterprise, so callers
// cannot tell the two apart.
QString ContentStore::enterpriseAccountOf(const QString &login) const
{
    const auto user = service.state().user(login);
    if (!user)
        return {};
    const auto enterprise = service.state().enterpriseOfUser(*user);
    return enterprise ? enterprise->value(QStringLiteral("account")).toString() : QString();
}

QJsonObject ContentStore::enterpriseJson(const QString &account) const
{
    const auto enterprise = service.state().enterprise(account);
    if (!enterprise)
        return {};
    QJsonObject json{
        {QStringLiteral("id"), enterprise->value(QStringLiteral("id"))},
        {QStringLiteral("account"), account},
        {QStringLiteral("name"), enterprise->value(QStringLiteral("name"))},
        {QStringLiteral("domain"), enterprise->value(QStringLiteral("domain"))},
        {QStringLiteral("storage_type"), enterprise->value(QStringLiteral("storage_type"))},
    };
    // The details are laid over the basic fields, so a detail with the same key, such as "name",
    // wins. The "settings" that commentsDeletable() reads are not among the basic fields and can
    // only come from here.
    const QJsonObject details = service.state().value(QStringLiteral("enterprise_details")).toObject().value(account).toObject();
    for (auto it = details.begin(); it != details.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// There is no member list to read: the enterprise is worked out anew for each user, so the result
// follows the users in the state.
QJsonArray ContentStore::usersOfEnterprise(const QString &account) const
{
    QJsonArray users;
    for (const QJsonValue &value : service.state().value(QStringLiteral("users")).toArray()) {
        const QString login = value.toObject().value(QStringLiteral("login")).toString();
        if (enterpriseAccountOf(login) == account)
            users.append(userJson(login));
    }
    return users;
}

QJsonArray ContentStore::groupsOfEnterprise(qint64 enterpriseID) const
{
    QJsonArray groups;
    for (const QJsonValue &value : service.state().value(QStringLiteral("groups")).toArray()) {
        QJsonObject group = value.toObject();
        if (group.value(QStringLiteral("account_id")).toInteger() == enterpriseID) {
            // The account id serves only to pick the groups and is left out of the answer. It is
            // removed from a copy, so the state keeps it.
            group.remove(QStringLiteral("account_id"));
            groups.append(group);
        }
    }
    return groups;
}

QString ContentStore::avatarFile(const QString &login) const
{
    const QString relative = service.state().value(QStringLiteral("user_details")).toObject()
                                 .value(login).toObject().value(QStringLiteral("avatar")).toString();
    // Without an avatar of their own, and also for an unknown login, users get the default
    // picture. The name goes through demoFile() in both cases, so the result is empty if that
    // refuses it.
    return demoFile(relative.isEmpty() ? QStringLiteral("images/avatar-default.png") : relative);
}

// --- volumes

std::optional<int> ContentStore::roleOf(const QJsonObject &volume, const QString &login) const
{
    // The result has to be tested for being set, not for its number: role 0 is the owner, while no
    // value means that the login is not a member.
    for (const QJsonValue &member : volume.value(QStringLiteral("members")).toArray()) {
        if (member.toObject().value(QStringLiteral("login")).toString() == login)
            return member.toObject().value(QStringLiteral("role")).toInt();
    }
    return std::nullopt;
}

std::optional<QJsonObject> ContentStore::volume(qint64 id) const
{
    for (const QJsonValue &value : volumes) {
        if (value.toObject().value(QStringLiteral("id")).toInteger() == id)
            return value.toObject();
    }
    return std::nullopt;
}

QJsonArray ContentStore::volumesOf(const QString &login) const
{
    QJsonArray result;
    for (const QJsonValue &value : volumes) {
        if (roleOf(value.toObject(), login))
            result.append(volumeJson(value.toObject(), login));
    }
    return result;
}

QJsonObject ContentStore::volumeJson(const QJsonObject &volume, const QString &login) const
{
    // For somebody who is not a member the role is -1, which makes all permissions false and is
    // also what the answer shows as role.
    const int role = roleOf(volume, login).value_or(-1);
    QJsonObject permissions;
    const QSet<QString> allowed = allowedForRole(role);
    for (const QString &name : PermissionNames)
        permissions.insert(name, allowed.contains(name));

    // Each member's name, login and avatar are looked up in the user data at this moment, since
    // the project stores only the login, a member id and the role.
    QJsonArray members;
    for (const QJsonValue &value : volume.value(QStringLiteral("members")).toArray()) {
        const QJsonObject member = value.toObject();
        const QJsonObject user = userJson(member.value(QStringLiteral("login")).toString());
        members.append(QJsonObject{
            {QStringLiteral("id"), member.value(QStringLiteral("id"))},
            {QStringLiteral("user_id"), user.value(QStringLiteral("id"))},
            {QStringLiteral("volume_id"), volume.value(QStringLiteral("id"))},
            {QStringLiteral("role"), member.value(QStringLiteral("role"))},
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), user.value(QStringLiteral("name"))},
                                                 {QStringLiteral("login"), user.value(QStringLiteral("login"))},
                                                 {QStringLiteral("avatar_url"), user.value(QStringLiteral("avatar_url"))}}},
        });
    }
    const QString owner = volume.value(QStringLiteral("owner")).toString();
    // Quick access is each member's own choice.
    bool quickAccess = false;
    for (const QJsonValue &member : volume.value(QStringLiteral("members")).toArray()) {
        if (member.toObject().value(QStringLiteral("login")).toString() == login)
            quickAccess = member.toObject().value(QStringLiteral("quick_access")).toBool();
    }
    // The project's date is its folder's.
    const Item *folder = item(volume.value(QStringLiteral("item_id")).toString());
    // Some values go out under two names: the space limit and the space used appear again as
    // vol_size_limit and vol_size, and the role as my_role. The relationship, 0 for the owner and
    // 1 for others, follows the project's owner field, while the permissions follow the role in
    // the member list. The date is null if the project's folder is not among the items.
    return QJsonObject{
        {QStringLiteral("id"), volume.value(QStringLiteral("id"))},
        {QStringLiteral("item_id"), volume.value(QStringLiteral("item_id"))},
        {QStringLiteral("modified_at"), folder ? folder->record.value(QStringLiteral("modified_at")) : QJsonValue()},
        {QStringLiteral("name"), volume.value(QStringLiteral("name"))},
        {QStringLiteral("name_without_prefix"), volume.value(QStringLiteral("name_without_prefix"))},
        {QStringLiteral("space_amount"), volume.value(QStringLiteral("space_amount"))},
        {QStringLiteral("space_used"), volume.value(QStringLiteral("space_used"))},
        {QStringLiteral("vol_size_limit"), volume.value(QStringLiteral("space_amount"))},
        {QStringLiteral("vol_size"), volume.value(QStringLiteral("space_used"))},
        {QStringLiteral("relationship"), owner == login ? 0 : 1},
        {QStringLiteral("volume_type"), volume.value(QStringLiteral("volume_type"))},
        {QStringLiteral("owner_id"), userJson(owner).value(QStringLiteral("id"))},
        {QStringLiteral("my_role"), role},
        {QStringLiteral("role"), role},
        {QStringLiteral("my_quick_access"), quickAccess},
        {QStringLiteral("hide_user_name"), volume.value(QStringLiteral("hide_user_name")).toBool()},
        {QStringLiteral("my_permissions"), permissions},
        {QStringLiteral("volume_users"), QJsonObject{{QStringLiteral("total_count"), members.size()},
                                                      {QStringLiteral("entries"), members}}},
    };
}

// An item in a project is judged by the caller's role there, and one below the caller's own home
// gets the home permissions. For an item in somebody else's home the set stays empty. All the
// names are written out either way, with false where nothing is allowed.
QJsonObject ContentStore::permissionsOf(const QString &itemID, const QString &login) const
{
    QSet<QString> allowed;
    if (const auto volume = volumeOfItem(itemID))
        allowed = allowedForRole(roleOf(*volume, login).value_or(-1));
    else if (rootOf(itemID) == homeOf(login))
        allowed = homePermissions();
    QJsonObject permissions;
    for (const QString &name : PermissionNames)
        permissions.insert(name, allowed.contains(name));
    return permissions;
}

// A permission name that is not in PermissionNames is missing from the object and reads as false,
// so a misspelt name denies.
bool ContentStore::can(const QString &itemID, const QString &login, const QString &permission) const
{
    return permissionsOf(itemID, login).value(permission).toBool();
}

// --- items

const ContentStore::Item *ContentStore::item(const QString &id) const
{
    // The pointer leads into items itself. Do not keep it across an insertion into items or a
    // removal from it, and check it for null when the id comes from outside.
    const auto it = items.constFind(id);
    return it == items.constEnd() ? nullptr : &it.value();
}

ContentStore::Item *ContentStore::item(const QString &id)
{
    const auto it = items.find(id);
    return it == items.end() ? nullptr : &it.value();
}

// Only the root folder of a home carries "home_of". The search goes through the items until it
// finds the login, and gives an empty id for a login without a home.
QString ContentStore::homeOf(const QString &login) const
{
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        if (it->record.value(QStringLiteral("home_of")).toString() == login)
            return it.key();
    }
    return {};
}

bool ContentStore::isFolder(const QString &id) const
{
    const Item *found = item(id);
    return found && found->record.value(QStringLiteral("type")).toString() == QLatin1String("folder");
}

// Gives the sorted child ids and the name lookup of one folder. The index covers all folders and
// is rebuilt in one pass when the two generation numbers differ, so a single itemsChanged() costs
// a full pass at the next lookup. itemAdded() and itemLeaving() exist to spare that.
const ContentStore::Children &ContentStore::indexedChildren(const QString &id) const
{
    if (m_indexedGeneration != m_itemsGeneration) {
        QHash<QString, std::vector<std::pair<QString, QString>>> named;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            const QJsonValue parent = it->record.value(QStringLiteral("parent"));
            // Homes and project folders have no parent string, so they are roots and appear in no
            // child list.
            if (parent.isString())
                named[parent.toString()].emplace_back(it->record.value(QStringLiteral("name")).toString(), it.key());
        }
        m_children.clear();
        for (auto it = named.begin(); it != named.end(); ++it) {
            // Sorts by stored name, then by id. Ids are compared as text, so for equal names "10"
            // comes before "9". childPosition() searches by the same pair, and the two orders must
            // stay alike.
            std::sort(it->begin(), it->end());
            Children &children = m_children[it.key()];
            children.ids.reserve(qsizetype(it->size()));
            for (const auto &[name, child] : *it) {
                children.ids.append(child);
                children.byName.insert(name.normalized(QString::NormalizationForm_C), child); // keeps the first
            }
        }
        // Set only after the index is complete. From here on lookups use it until items change in
        // a way that cannot be patched in.
        m_indexedGeneration = m_itemsGeneration;
    }
    // Folders without children have no entry, so they share this empty one, which lets the method
    // return a reference in both cases. Copy what you need before changing items.
    static const Children none;
    const auto found = m_children.constFind(id);
    return found == m_children.constEnd() ? none : *found;
}

// The child must be in items, as the pointer is not checked. That holds for ids from the index as
// long as items and index change together.
QString ContentStore::childName(const QString &child) const
{
    return item(child)->record.value(QStringLiteral("name")).toString();
}

// Finds by binary search where the pair of name and id stands, or where it would have to go. With
// children "a" (id 7) and "c" (id 3), the pair "b", 9 gives position 1. A pair behind all the
// others gives the size of the list, so check the bound before reading there.
qsizetype ContentStore::childPosition(const Children &children, const QString &name, const QString &id) const
{
    const auto at = std::lower_bound(children.ids.cbegin(), children.ids.cend(), std::make_pair(name, id),
                                     [this](const QString &child, const std::pair<QString, QString> &sought) {
                                         return std::make_pair(childName(child), child) < sought;
                                     });
    return at - children.ids.cbegin();
}

// Patches the index for one new item. Call it when the item is already in items with its name and
// parent, as both are read from the record.
void ContentStore::itemAdded(const QString &id)
{
    if (m_indexedGeneration != m_itemsGeneration)
        return; // made anew at the next lookup, with the item
    const QJsonObject &record = item(id)->record;
    const QJsonValue parent = record.value(QStringLiteral("parent"));
    if (!parent.isString())
        return;
    const QString name = record.value(QStringLiteral("name")).toString();
    Children &children = m_children[parent.toString()];
    const QString key = name.normalized(QString::NormalizationForm_C);
    if (children.byName.contains(key)) {
        // Which of two children of one name comes first is for the whole index to say.
        itemsChanged();
        return;
    }
    // The position follows the name as stored, while the lookup key is its NFC form. Both have to
    // be filled, or the child would be listed but not found by name, or the other way round.
    children.ids.insert(childPosition(children, name, id), id);
    children.byName.insert(key, id);
}

// Takes one item out of the index. Call it while the item is still in items with its old name and
// parent: both lead to its place, and the binary search reads the names of the listed children,
// this one included.
void ContentStore::itemLeaving(const QString &id)
{
    if (m_indexedGeneration != m_itemsGeneration)
        return; // made anew at the next lookup, without the item
    const Item *leaving = item(id);
    const QJsonValue parent = leaving ? leaving->record.value(QStringLiteral("parent")) : QJsonValue();
    if (!parent.isString())
        return;
    const QString name = leaving->record.value(QStringLiteral("name")).toString();
    const QString key = name.normalized(QString::NormalizationForm_C);
    const auto folder = m_children.find(parent.toString());
    // Children of one name lie side by side in the name order only when their names are
    // stored in NFC; any other case is for the whole index to sort out.
    if (folder == m_children.end() || key != name) {
        itemsChanged();
        return;
    }
    Children &children = *folder;
    const qsizetype position = childPosition(children, name, id);
    // If the item is not where its name puts it, the list and the records no longer match. The
    // index is then made anew rather than patched on a wrong basis.
    if (position == children.ids.size() || children.ids.at(position) != id) {
        itemsChanged();
        return;
    }
    children.ids.removeAt(position);
    if (children.byName.value(key) != id)
        return; // another child of the name comes first, and stays
    // The next child of the same name, if any, now comes first.
    if (position < children.ids.size() && childName(children.ids.at(position)) == name)
        children.byName.insert(key, children.ids.at(position));
    else
        children.byName.remove(key);
}

QStringList ContentStore::children(const QString &id) const
{
    return indexedChildren(id).ids;
}

// Both sides are compared in NFC, so an "é" typed as one character and one typed as "e" with a
// combining accent find the same child. Upper and lower case stay different.
std::optional<QString> ContentStore::childNamed(const QString &folderID, const QString &name) const
{
    const Children &children = indexedChildren(folderID);
    const auto found = children.byName.constFind(name.normalized(QString::NormalizationForm_C));
    if (found == children.byName.constEnd())
        return std::nullopt;
    return *found;
}

// Climbs the parents up to the item that has none, which is a home or a project folder. An unknown
// id or a missing parent gives an empty string.
QString ContentStore::rootOf(const QString &id) const
{
    QString current = id;
    // The limit ends the climb if parents form a circle. It leaves room for 255 parents above the
    // item; a longer chain is treated as having no root.
    for (int depth = 0; depth < 256; ++depth) {
        const Item *found = item(current);
        if (!found)
            return {};
        const QString parent = found->record.value(QStringLiteral("parent")).toString();
        if (parent.isEmpty())
            return current;
        current = parent;
    }
    return {};
}

// Only the root folder carries the project id, so membership is found by climbing and needs no
// change when an item moves between folders. No value means either that the item is outside
// projects or that its project is no longer listed.
std::optional<QJsonObject> ContentStore::volumeOfItem(const QString &id) const
{
    const Item *root = item(rootOf(id));
    if (!root || !root->record.contains(QStringLiteral("volume")))
        return std::nullopt;
    return volume(root->record.value(QStringLiteral("volume")).toInteger());
}

// In a project any role is enough to see the item, even one without the right to preview it. In a
// home only the login named at its root sees it.
bool ContentStore::visibleTo(const QString &id, const QString &login) const
{
    const QString root = rootOf(id);
    if (root.isEmpty())
        return false;
    if (const auto volume = volumeOfItem(id))
        return roleOf(*volume, login).has_value();
    return item(root)->record.value(QStringLiteral("home_of")).toString() == login;
}

// Accepts "0" or "01" for the caller's home, an item id, or an encoded path, in this order. An
// identifier that is a known id is therefore not tried as a path.
std::optional<QString> ContentStore::resolve(const QString &identifier, const QString &login, Kind kind) const
{
    std::optional<QString> found;
    if (identifier == QLatin1String("0") || identifier == QLatin1String("01")) {
        found = homeOf(login);
    } else if (items.contains(identifier)) {
        found = identifier;
    } else if (const auto path = kvt::SafeBase64::decodeWithString(identifier)) {
        found = resolvePath(*path, login);
    }
    // An item that does not exist and one the caller may not see give the same result, so an
    // answer built on it does not reveal which it was.
    if (!found || found->isEmpty() || !visibleTo(*found, login))
        return std::nullopt;
    // Other kinds than these two let both files and folders through.
    if ((kind == Kind::Folder && !isFolder(*found)) || (kind == Kind::File && isFolder(*found)))
        return std::nullopt;
    return found;
}

// Reads a path as this caller sees it. Own projects stand at the top under their name without
// prefix, those of others under a dot and their full name, so one folder can have different paths
// for two members. An empty path gives the home.
std::optional<QString> ContentStore::resolvePath(const QString &path, const QString &login) const
{
    QStringList components = pathComponents(path);
    QString current = homeOf(login);
    if (!components.isEmpty()) {
        const QString first = components.first();
        // Projects are tried before the children of the home, so a project hides a home folder of
        // the same name. If two projects match, the first in the list is taken.
        for (const QJsonValue &value : volumes) {
            const QJsonObject volume = value.toObject();
            if (!roleOf(volume, login))
                continue;
            const bool own = volume.value(QStringLiteral("owner")).toString() == login;
            const QString name = own ? volume.value(QStringLiteral("name_without_prefix")).toString()
                                     : QLatin1Char('.') + volume.value(QStringLiteral("name")).toString();
            if (name.normalized(QString::NormalizationForm_C) == first) {
                current = volume.value(QStringLiteral("item_id")).toString();
                components.removeFirst();
                break;
            }
        }
    }
    // Goes down one folder per name, starting at the project folder if one matched and at the home
    // otherwise. The first name that is not found ends the search without a result.
    for (const QString &component : std::as_const(components)) {
        const auto child = childNamed(current, component);
        if (!child)
            return std::nullopt;
        current = *child;
    }
    return current;
}

// The id must be in items. Projects are named as resolvePath() expects them for the same login, so
// what is shown here can be sent back as a path. A project folder whose project is no longer
// listed keeps its own name.
QJsonObject ContentStore::pathEntry(const QString &id, const QString &login) const
{
    const QJsonObject record = item(id)->record;
    QString name = record.value(QStringLiteral("name")).toString();
    bool isVolume = false;
    if (record.contains(QStringLiteral("volume"))) {
        isVolume = true;
        if (const auto volume = volumeOfItem(id)) {
            name = volume->value(QStringLiteral("owner")).toString() == login
                       ? volume->value(QStringLiteral("name_without_prefix")).toString()
                       : QLatin1Char('.') + volume->value(QStringLiteral("name")).toString();
        }
    } else if (record.contains(QStringLiteral("home_of"))) {
        name = QStringLiteral("/");
    }
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("type"), record.value(QStringLiteral("type"))},
                       {QStringLiteral("isVolume"), isVolume},
                       {QStringLiteral("isArchive"), false}};
}

// Climbs from the item and puts each name in front. The home's own name "/" is left out, since the
// leading slash is added at the end: a file in the home becomes "/a.txt", the home itself "/". The
// item and the parents above it must be in items.
QString ContentStore::pathOf(const QString &id, const QString &login) const
{
    QStringList names;
    for (QString current = id; !current.isEmpty();
         current = item(current)->record.value(QStringLiteral("parent")).toString()) {
        const QString name = pathEntry(current, login).value(QStringLiteral("name")).toString();
        if (name != QLatin1String("/"))
            names.prepend(name);
    }
    return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

QJsonArray ContentStore::pathCollection(const QString &id, const QString &login) const
{
    const QJsonObject &record = item(id)->record;
    QJsonArray path;
    QStringList chain;
    for (QString current = id; !current.isEmpty(); current = item(current)->record.value(QStringLiteral("parent")).toString())
        chain.prepend(current);
    // A project folder has no parent, so its chain lacks the home that callers see above it. The
    // entry added here has id "0", which resolve() reads as the caller's home. A file in the
    // project "Plans" gets "/", "Plans", "a.txt". In a home the chain already starts with the home
    // and its real id.
    if (!record.contains(QStringLiteral("home_of")) && volumeOfItem(id))
        path.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("0")}, {QStringLiteral("name"), QStringLiteral("/")},
                                {QStringLiteral("type"), QStringLiteral("folder")}});
    for (const QString &step : std::as_const(chain))
        path.append(pathEntry(step, login));
    return path;
}

// Keeps the login even if no such user is known, where userJson() alone would give an empty
// object.
QJsonObject ContentStore::uploaderJson(const QString &uploader) const
{
    const QJsonObject user = userJson(uploader);
    return QJsonObject{
        {QStringLiteral("id"), user.value(QStringLiteral("id"))},
        {QStringLiteral("account_id"), user.value(QStringLiteral("account_id"))},
        {QStringLiteral("avatar_url"), user.value(QStringLiteral("avatar_url"))},
        {QStringLiteral("login"), uploader},
        {QStringLiteral("user_name"), user.value(QStringLiteral("name"))}};
}

// Describes an item as one caller sees it: paths, project data, permissions and unread marks
// depend on the login. It does not check whether the caller may see the item, so resolve the id
// first. An unknown id gives an empty object.
QJsonObject ContentStore::itemJson(const QString &id, const QString &login, bool withChildren) const
{
    const Item *found = item(id);
    if (!found)
        return {};
    const QJsonObject &record = found->record;
    const bool folder = isFolder(id);
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), record.value(QStringLiteral("type"))},
        {QStringLiteral("name"), record.value(QStringLiteral("name"))},
        {QStringLiteral("modified_at"), record.value(QStringLiteral("modified_at"))},
        {QStringLiteral("home"), record.contains(QStringLiteral("home_of"))},
        {QStringLiteral("streamable"), record.value(QStringLiteral("streamable")).toBool()},
        {QStringLiteral("shared"), false},
    };
    if (!folder) {
        json.insert(QStringLiteral("size"), record.value(QStringLiteral("size")).toInteger());
        json.insert(QStringLiteral("pdf_viewable"), false);
        // Counts the contents stored under this item: above 1, an upload went over earlier ones.
        json.insert(QStringLiteral("version"), record.value(QStringLiteral("version")).toInteger(1));
        if (record.contains(QStringLiteral("mtime")))
            json.insert(QStringLiteral("mtime"), record.value(QStringLiteral("mtime")));
    }

    const QJsonArray path = pathCollection(id, login);
    json.insert(QStringLiteral("path_collection"), QJsonObject{{QStringLiteral("total_count"), path.size()},
                                                               {QStringLiteral("entries"), path}});

    const QString parent = record.value(QStringLiteral("parent")).toString();
    if (!parent.isEmpty()) {
        json.insert(QStringLiteral("parent"), QJsonObject{
            {QStringLiteral("id"), parent},
            {QStringLiteral("name"), item(parent)->record.value(QStringLiteral("name"))},
            {QStringLiteral("type"), item(parent)->record.value(QStringLiteral("type"))}});
    }

    // Both lists are written in any case and stay empty outside projects. Properties belong to a
    // project as a whole and are picked by its id.
    QJsonArray itemVolumes;
    QJsonArray itemProperties;
    if (const auto volume = volumeOfItem(id)) {
        itemVolumes.append(volumeJson(*volume, login));
        for (const QJsonValue &property : properties) {
            if (property.toObject().value(QStringLiteral("volume_id")).toInteger() == volume->value(QStringLiteral("id")).toInteger())
                itemProperties.append(property);
        }
    }
    json.insert(QStringLiteral("volumes"), itemVolumes);
    json.insert(QStringLiteral("properties"), itemProperties);
    json.insert(QStringLiteral("my_permissions"), permissionsOf(id, login));

    QJsonArray values;
    for (const QJsonValue &value : record.value(QStringLiteral("property_values")).toArray()) {
        QJsonObject object = value.toObject();
        // Values are stored inside the item's record, so the id of the item is added on the way
        // out. The record itself keeps its form, as this is a copy.
        object.insert(QStringLiteral("fid"), id);
        values.append(object);
    }
    json.insert(QStringLiteral("property_values"), values);
    json.insert(QStringLiteral("tags"), record.value(QStringLiteral("tags")).toArray());

    const QJsonArray comments = record.value(QStringLiteral("comments")).toArray();
    QJsonArray commentEntries;
    for (const QJsonValue &comment : comments)
        commentEntries.append(commentJson(comment.toObject(), comments, login));
    json.insert(QStringLiteral("comments"), QJsonObject{{QStringLiteral("total_count"), comments.size()},
                                                        {QStringLiteral("entries"), commentEntries}});

    const QString uploader = record.value(QStringLiteral("uploader")).toString();
    if (!uploader.isEmpty())
        json.insert(QStringLiteral("uploader"), uploaderJson(uploader));
    if (record.contains(QStringLiteral("extra")))
        json.insert(QStringLiteral("extra"), record.value(QStringLiteral("extra")));

    if (folder && withChildren) {
        QJsonArray entries;
        const QStringList kids = children(id);
        // The children are made without their own children, so the answer goes one level deep and
        // its size depends on this folder alone, not on the tree below it.
        for (const QString &child : kids)
            entries.append(itemJson(child, login, false));
        json.insert(QStringLiteral("item_collection"), QJsonObject{{QStringLiteral("total_count"), kids.size()},
                                                                   {QStringLiteral("entries"), entries}});
    }
    return json;
}

// Needs the item's whole comment list beside the comment itself, because a reply repeats the
// message and author of the one it answers.
QJsonObject ContentStore::commentJson(const QJsonObject &comment, const QJsonArray &all, const QString &login) const
{
    QJsonObject json{
        {QStringLiteral("id"), comment.value(QStringLiteral("id"))},
        {QStringLiteral("message"), comment.value(QStringLiteral("message"))},
        {QStringLiteral("created_at"), comment.value(QStringLiteral("created_at"))},
        {QStringLiteral("unread"), commentReadBy(comment, login) ? 0 : 1},
        {QStringLiteral("user"), userJson(comment.value(QStringLiteral("login")).toString())},
    };
    // A missing parent_id reads as 0 and marks a comment that answers no other. It goes out
    // without "parent_message".
    const qint64 parentID = comment.value(QStringLiteral("parent_id")).toInteger();
    if (parentID == 0)
        return json;
    // A reply always names its comment, also when that one is gone.
    QJsonObject parent{{QStringLiteral("id"), parentID}};
    for (const QJsonValue &other : all) {
        if (other.toObject().value(QStringLiteral("id")).toInteger() == parentID) {
            parent.insert(QStringLiteral("message"), other.toObject().value(QStringLiteral("message")));
            parent.insert(QStringLiteral("user"), userJson(other.toObject().value(QStringLiteral("login")).toString()));
        }
    }
    json.insert(QStringLiteral("parent_message"), parent);
    return json;
}

// Authors count as having read their own comments, so "read_by" need not contain them.
bool ContentStore::commentReadBy(const QJsonObject &comment, const QString &login)
{
    return comment.value(QStringLiteral("login")).toString() == login
           || comment.value(QStringLiteral("read_by")).toArray().contains(QJsonValue(login));
}

// Reads "settings", "comments", "deletable" from the enterprise's JSON. A step that is missing
// gives an empty object, and in the end false, so deleting has to be allowed explicitly.
bool ContentStore::commentsDeletable(const QString &login) const
{
    return enterpriseJson(enterpriseAccountOf(login)).value(QStringLiteral("settings")).toObject()
        .value(QStringLiteral("comments")).toObject().value(QStringLiteral("deletable")).toBool();
}

// A slash would split the name in pathComponents(), and the item could not be reached by path. The
// limit of 255 counts UTF-16 units, so a character outside the basic plane takes two. Spaces
// around a name are not cut off; only a name of nothing but spaces is refused.
bool ContentStore::acceptableName(const QString &name)
{
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString ContentStore::freeName(const QString &folderID, const QString &name) const
{
    if (!childNamed(folderID, name))
        return name;
    for (int n = 1;; ++n) {
        // The number goes behind the whole name: if "a.txt" is taken, "a.txt (1)" is tried, then
        // "a.txt (2)". Both values are passed to one arg() call, so a "%2" inside the name is not
        // filled in.
        const QString candidate = QStringLiteral("%1 (%2)").arg(name, QString::number(n));
        if (!childNamed(folderID, candidate))
            return candidate;
    }
}

// Makes the folder without looking at the name or at children already there, so callers settle
// both beforehand, with acceptableName() and childNamed() or freeName().
QString ContentStore::createFolder(const QString &parentID, const QString &name, const QString &login, const QString &access)
{
    Item folder;
    const QString id = newID();
    folder.record = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("folder")},
                                {QStringLiteral("name"), name.normalized(QString::NormalizationForm_C)},
                                {QStringLiteral("parent"), parentID}, {QStringLiteral("modified_at"), now()},
                                {QStringLiteral("uploader"), login}};
    // The item goes into items first, as itemAdded() reads its name and parent from there and
    // addEvent() its path.
    items.insert(id, folder);
    itemAdded(id);
    addEvent(QStringLiteral("create_folder"), login, access, id);
    return id;
}

QString ContentStore::storeFileAt(const QString &parentID, const QString &name, const QString &path, qint64 size,
                                  const QByteArray &sha1, const QString &login, const QString &access)
{
    // A file of the same name gets the new content (a new version), as an upload over it does.
    QString id;
    // Only a file is written over. If a folder has the name, the file gets an id of its own and
    // stands beside it.
    if (const auto existing = childNamed(parentID, name); existing && !isFolder(*existing))
        id = *existing;
    else
        id = newID();
    // Has to be asked before the next line, because the subscript creates the item if it is
    // missing.
    const bool added = !items.contains(id);
    Item &file = items[id];
    const QJsonValue formerName = file.record.value(QStringLiteral("name"));
    // Files of the demo data are at their first version.
    const qint64 version = file.record.value(QStringLiteral("version")).toInteger(file.record.isEmpty() ? 0 : 1) + 1;
    file.record.insert(QStringLiteral("version"), version);
    file.record.insert(QStringLiteral("id"), id);
    file.record.insert(QStringLiteral("type"), QStringLiteral("file"));
    file.record.insert(QStringLiteral("name"), name.normalized(QString::NormalizationForm_C));
    file.record.insert(QStringLiteral("parent"), parentID);
    // Comes after name and parent are set, because itemAdded() places the child by them.
    if (added)
        itemAdded(id);
    else if (file.record.value(QStringLiteral("name")) != formerName)
        itemsChanged(); // the stored name is now in NFC
    file.record.insert(QStringLiteral("modified_at"), now());
    file.record.insert(QStringLiteral("uploader"), login);
    file.record.insert(QStringLiteral("size"), size);
    // Remembered before it is replaced, for the removal below. Only files under the content
    // directory are deleted. Demo files are served from where they lie and must stay, as must the
    // "generated" folder that later runs use again.
    const QString previous = file.contentPath;
    file.contentPath = path;
    file.sha1 = sha1;
    // Downloads still reading the earlier version keep their open file; unlinking a file of
    // gigabytes takes a while, so the answer that replaces it does not wait for it.
    if (!previous.isEmpty() && previous.startsWith(contentDirectory() + QLatin1Char('/')))
        dispatchBackground([previous] { QFile::remove(previous); });
    addEvent(QStringLiteral("upload"), login, access, id);
    return id;
}

// Gives the directory for contents written in this run, creating it if needed. With a data folder
// it is "content" below that, otherwise a temporary directory that goes away with the store.
QString ContentStore::contentDirectory()
{
    if (!service.dataDir().isEmpty()) {
        // The flag limits the clearing to the first call. Without it a later call would delete the
        // contents that items already point to.
        const QString path = QDir(service.dataDir()).filePath(QStringLiteral("content"));
        // Items live in memory only: content written by an earlier run belongs to nothing.
        if (!m_contentDirectoryReady) {
            QDir(path).removeRecursively();
            m_contentDirectoryReady = true;
        }
        QDir().mkpath(path);
        return path;
    }
    if (!m_temporaryContent)
        m_temporaryContent = std::make_unique<QTemporaryDir>();
    return m_temporaryContent->path();
}

// Gives the path of a file's content and writes generated content on first demand. Once a path is
// set it is used from then on, so content that was uploaded over a generated file is not replaced.
// An empty result means an unknown id, no content, or a failed write.
QString ContentStore::contentPathOf(const QString &id)
{
    Item *file = item(id);
    if (!file)
        return {};
    // Large random content is written here, within the call, if nobody has done it yet. Callers
    // that do not want to wait under the lock can ask pendingContentOf() first and write the file
    // themselves.
    if (const auto pending = pendingContentOf(id)) {
        if (GeneratedContent::writeRandomFile(pending->path, pending->size, pending->seed))
            file->contentPath = pending->path;
        else
            qWarning("ContentStore: cannot write %s", qPrintable(pending->path));
    } else if (file->randomSeed && file->contentPath.isEmpty()) {
        // Made by an earlier run, or by the caller of pendingContentOf().
        file->contentPath = randomContentPath(id, *file);
    }
    // Content without a seed is made in memory in one piece and then written. The serial number
    // gives each attempt a new file name, so it does not touch a file written earlier.
    if (file->generatedSize && file->contentPath.isEmpty() && !file->randomSeed) {
        const QString path = QDir(contentDirectory()).filePath(QStringLiteral("%1-%2").arg(id).arg(++m_contentSerial));
        QFile out(path);
        const QByteArray content = GeneratedContent::bytes(id, *file->generatedSize);
        // The path is taken over only after all bytes are written and flushed. After a failure it
        // stays empty, and the next call tries again.
        if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.flush())
            file->contentPath = path;
        else
            qWarning("ContentStore: cannot write %s", qPrintable(path));
    }
    return file->contentPath;
}

// On failure the error answer is already in the response, so the caller only has to return. An
// outsider gets 404, the same as for a missing file or a folder, while a member without the right
// gets 403: a viewer (role 3) may download, a previewer (role 4) gets the 403.
std::optional<QString> ContentStore::downloadableFile(const QString &itemArgument, const QString &login, httplib::Response &response)
{
    const auto id = resolve(itemArgument, login, Kind::File);
    if (!id) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The file does not exist."));
        return std::nullopt;
    }
    if (!can(*id, login, QStringLiteral("can_download"))) {
        http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not download this file."));
        return std::nullopt;
    }
    return id;
}

QString ContentStore::randomContentPath(const QString &id, const Item &file)
{
    // Kept beside the content, outside the folder each run empties: made once per data folder.
    const QString folder = service.dataDir().isEmpty() ? contentDirectory()
                                                       : QDir(service.dataDir()).filePath(QStringLiteral("generated"));
    QDir().mkpath(folder);
    // Size and seed are part of the name, so a change of either in the demo data leads to a new
    // file instead of the old bytes. The file must have both values set.
    return QDir(folder).filePath(QStringLiteral("%1-%2-%3.bin").arg(id).arg(*file.generatedSize).arg(*file.randomSeed));
}

// Tells what still has to be written for a file of random content, or gives no value if there is
// nothing to do. Once the caller has written the file, contentPathOf() finds it at the same path.
std::optional<ContentStore::PendingContent> ContentStore::pendingContentOf(const QString &id)
{
    const Item *file = item(id);
    if (!file || !file->randomSeed || !file->generatedSize || !file->contentPath.isEmpty())
        return std::nullopt;
    const QString path = randomContentPath(id, *file);
    // The length decides whether the file is complete. A missing file reports 0, and one that was
    // cut short has another length, so both are made again.
    if (QFileInfo(path).size() == *file->generatedSize)
        return std::nullopt;
    return PendingContent{path, *file->generatedSize, *file->randomSeed};
}

// Builds the path stored with an event. Unlike pathOf() it does not depend on a login: a project
// appears under its name without prefix for everybody. The climb stops at the home, which adds no
// name, or at the project folder, which does.
QString ContentStore::eventPathOf(const QString &id) const
{
    QStringList names;
    for (QString current = id; !current.isEmpty();
         current = item(current)->record.value(QStringLiteral("parent")).toString()) {
        const QJsonObject record = item(current)->record;
        if (record.contains(QStringLiteral("home_of")))
            break;
        if (record.contains(QStringLiteral("volume"))) {
            const auto volume = this->volume(record.value(QStringLiteral("volume")).toInteger());
            names.prepend(volume ? volume->value(QStringLiteral("name_without_prefix")).toString()
                                 : record.value(QStringLiteral("name")).toString());
            break;
        }
        names.prepend(record.value(QStringLiteral("name")).toString());
    }
    return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

// Takes down where an item is now: its path, type and project or home. As this is stored with the
// event, it still holds after the item has moved or gone. An unknown id gives an empty object.
QJsonObject ContentStore::eventSide(const QString &id) const
{
    if (!item(id))
        return {};
    QJsonObject side{{QStringLiteral("id"), id},
                     {QStringLiteral("path"), eventPathOf(id)},
                     {QStringLiteral("type"), item(id)->record.value(QStringLiteral("type"))}};
    if (const auto volume = volumeOfItem(id))
        side.insert(QStringLiteral("volume"), volume->value(QStringLiteral("id")));
    else if (const Item *root = item(rootOf(id)))
        side.insert(QStringLiteral("home_of"), root->record.value(QStringLiteral("home_of")));
    return side;
}

// Brings short events, which name only an item, into the form with a target that the list and the
// feed use. An event that already has a target is returned unchanged. Events about removed items
// carry their former place in "gone_item", since it can no longer be looked up.
QJsonObject ContentStore::normalizedEvent(const QJsonObject &event) const
{
    if (event.contains(QStringLiteral("target")))
        return event;
    const QString itemID = event.value(QStringLiteral("item")).toString();
    QJsonObject source = event.contains(QStringLiteral("gone_item")) ? event.value(QStringLiteral("gone_item")).toObject()
                                                                     : eventSide(itemID);
    QJsonObject destination;
    if (event.contains(QStringLiteral("to_item"))) {
        destination = eventSide(event.value(QStringLiteral("to_item")).toString());
    } else if (event.contains(QStringLiteral("from_name")) && item(itemID)) {
        // A rename: the item was at its folder under the old name; it is where it is now.
        destination = source;
        // With the item now at "/Docs/new.txt" and the old name "old.txt", the part up to the last
        // slash, "/Docs/", is kept and the old name added: "/Docs/old.txt".
        const QString path = source.value(QStringLiteral("path")).toString();
        source.insert(QStringLiteral("path"), path.left(path.lastIndexOf(QLatin1Char('/')) + 1)
                                                  + event.value(QStringLiteral("from_name")).toString());
    } else if (event.contains(QStringLiteral("from_parent")) && item(itemID)) {
        // A move: the item was in the old folder; it is where it is now.
        destination = source;
        // The old folder supplies the project or home, so the source is shown to those who can see
        // that place. Id and type are then set back to the item's own.
        const QJsonObject folder = eventSide(event.value(QStringLiteral("from_parent")).toString());
        source = folder;
        source.insert(QStringLiteral("id"), itemID);
        source.insert(QStringLiteral("type"), destination.value(QStringLiteral("type")));
        // A folder path that is just "/" loses its slash first, so a move out of the home gives
        // "/a.txt" and not "//a.txt". From "/Docs" it becomes "/Docs/a.txt".
        source.insert(QStringLiteral("path"), folder.value(QStringLiteral("path")).toString().replace(QRegularExpression(QStringLiteral("/$")), QString())
                                                  + QLatin1Char('/') + item(itemID)->record.value(QStringLiteral("name")).toString());
    }
    QString action = event.value(QStringLiteral("action")).toString();
    // Both are reported as "create". events() lists only "create", so under their own names they
    // would be left out.
    if (action == QLatin1String("upload") || action == QLatin1String("create_folder"))
        action = QStringLiteral("create");
    QJsonObject target{{QStringLiteral("item"), source}};
    if (!destination.isEmpty())
        target.insert(QStringLiteral("to_item"), destination);
    return QJsonObject{{QStringLiteral("id"), event.value(QStringLiteral("id"))},
                       {QStringLiteral("action"), action},
                       {QStringLiteral("login"), event.value(QStringLiteral("login"))},
                       {QStringLiteral("performed_at"), event.value(QStringLiteral("performed_at"))},
                       {QStringLiteral("target"), target}};
}

// Records something that has just happened. Call it while the item is in items, as its place is
// looked up now; for an id already removed the source would be empty and events() would show it to
// nobody.
void ContentStore::addEvent(const QString &action, const QString &login, const QString &access, const QString &itemID, const QString &toItemID)
{
    QJsonObject event{{QStringLiteral("id"), nextNumber(QStringLiteral("event"))},
                      {QStringLiteral("action"), action},
                      {QStringLiteral("login"), login},
                      {QStringLiteral("item"), itemID},
                      {QStringLiteral("performed_at"), now()}};
    if (!toItemID.isEmpty())
        event.insert(QStringLiteral("to_item"), toItemID);
    QJsonObject normalized = normalizedEvent(event);
    // Added after normalizedEvent(), which builds its result from a fixed set of fields and would
    // drop it.
    normalized.insert(QStringLiteral("access"), access);
    FileProviderEndpoints::annotateEvent(*this, normalized, itemID, toItemID);
    eventList.prepend(normalized);
    changeFeed.addNewest(normalized);
}

// Cuts one side of an event down to what the caller may see. Rights are judged by today's members,
// not by those at the time of the event, so someone who leaves a project loses sight of its past
// events as well.
std::optional<QJsonObject> ContentStore::eventSideFor(const QJsonObject &side, const QString &login) const
{
    if (side.isEmpty())
        return std::nullopt;
    QString projectName;
    bool visible = false;
    if (side.contains(QStringLiteral("volume"))) {
        const auto volume = this->volume(side.value(QStringLiteral("volume")).toInteger());
        // A project that is no longer listed is visible to nobody, even if the event still has its
        // path.
        visible = volume && roleOf(*volume, login).has_value();
        if (volume)
            projectName = volume->value(QStringLiteral("name_without_prefix")).toString();
    } else {
        visible = side.value(QStringLiteral("home_of")).toString() == login;
    }
    // A place the caller may not see is named by its kind alone.
    if (!visible)
        return QJsonObject{{QStringLiteral("type"), side.value(QStringLiteral("type"))}};
    QJsonObject json{{QStringLiteral("path"), side.value(QStringLiteral("path"))},
                     {QStringLiteral("project_name"), projectName},
                     {QStringLiteral("type"), side.value(QStringLiteral("type"))}};
    if (side.contains(QStringLiteral("id")))
        json.insert(QStringLiteral("id"), side.value(QStringLiteral("id")));
    return json;
}

// Lists the newest events in which the caller can see at least one side. Goes through the list
// from its start, which is the newest end.
QJsonArray ContentStore::events(const QString &login, int limit, int *totalCount) const
{
    // The major events: what happened to items. Comments and the like are not among them.
    static const QStringList major{
        QStringLiteral("copy"), QStringLiteral("create"), QStringLiteral("modify"), QStringLiteral("move"),
        QStringLiteral("rename"), QStringLiteral("trash"), QStringLiteral("update_tags"), QStringLiteral("update_metadata"),
        QStringLiteral("create_property_value"), QStringLiteral("update_property_value"),
        QStringLiteral("destroy_property_value")};
    QJsonArray result;
    int total = 0;
    for (const QJsonValue &value : eventList) {
        const QJsonObject event = value.toObject();
        if (!major.contains(event.value(QStringLiteral("action")).toString()))
            continue;
        const QJsonObject target = event.value(QStringLiteral("target")).toObject();
        const auto source = eventSideFor(target.value(QStringLiteral("item")).toObject(), login);
        const auto destination = eventSideFor(target.value(QStringLiteral("to_item")).toObject(), login);
        // Only a visible side has a path, so this tells whether the caller may see either place.
        // For a move from a shared project into somebody's home, the other members see the source
        // in full and the destination only by its type.
        const bool seen = (source && source->contains(QStringLiteral("path")))
                          || (destination && destination->contains(QStringLiteral("path")));
        if (!seen)
            continue;
        // Counted before the limit is applied, and the loop runs on after the result is full. With
        // 30 visible events and a limit of 10, the result has 10 entries and the total is 30.
        ++total;
        if (result.size() >= limit)
            continue;
        QJsonObject sides;
        if (source)
            sides.insert(QStringLiteral("item"), *source);
        if (destination)
            sides.insert(QStringLiteral("to_item"), *destination);
        result.append(QJsonObject{
            {QStringLiteral("action_id"), QString::number(event.value(QStringLiteral("id")).toInteger())},
            {QStringLiteral("action"), event.value(QStringLiteral("action"))},
            {QStringLiteral("account"), QJsonObject{{QStringLiteral("user"), userJson(event.value(QStringLiteral("login")).toString())}}},
            {QStringLiteral("target"), sides},
            {QStringLiteral("performed_at"), event.value(QStringLiteral("performed_at"))},
        });
    }
    if (totalCount)
        *totalCount = total;
    return result;
}

} // namespace ferrow::dev
