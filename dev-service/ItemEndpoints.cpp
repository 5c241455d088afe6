/*
 * Answers the routes for items and what hangs on them: reading, searching, comments, tags,
 * property values, item mails and the address book. install() ties the handlers to path patterns,
 * and every route but the test switch is wrapped by ContentStore::authorized. A handler that
 * changes an item finds it, checks the caller's rights and the body, edits the item's JSON record
 * in the shared ContentStore and answers from the result. Arrays inside a record are copied out,
 * edited and inserted again, so an edit that is not written back is lost. itemArgument and
 * applyItemMail send the refusal themselves when they fail, and their callers must then return
 * without answering again.
 */
#include "ItemEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "FileProviderEndpoints.h"
#include "HttpJson.h"
#include "ItemMailEndpoints.h"

#include <QCalendar>
#include <QDate>
#include <QFile>
#include <QUrlQuery>

#include <algorithm>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

#include <httplib.h>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Kind = ContentStore::Kind;

// UTC in ISO form down to the second, ending in "Z", so that stamps compare in time order even as
// plain text.
QString itemTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Any word but "folders" means a file. The callers pass the first group of a (folders|files)
// pattern, so no third word arrives here.
Kind kindOf(const QString &word)
{
    return word == QLatin1String("folders") ? Kind::Folder : Kind::File;
}

using http::notFound;

// `what` completes the sentence "You may not ... here.", so callers pass a verb phrase such as
// "edit tags".
void forbiddenHere(Response &response, const QString &what)
{
    http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not %1 here.").arg(what));
}

// The item of the path's first argument, of the kind of the route; answers 404 when there is none.
std::optional<QString> itemArgument(ContentStore &store, const QString &login, const Request &request, Response &response,
                                    Kind kind, int index = 1)
{
    // Routes that begin with (folders|files) capture the item as their second group, so their
    // handlers pass index 2 and derive `kind` from group 1. The default of 1 suits routes where
    // the item is the first group.
    const auto id = store.resolve(http::pathArgument(request, index), login, kind);
    if (!id)
        notFound(response);
    return id;
}

// The clash answer names a free name and the item that is already there.
void itemExists(Response &response, ContentStore &store, const QString &folder, const QString &name)
{
    // Both the free name and the id are worked out from the folder as it stands now, so answer the
    // clash before changing anything in that folder. An id that is not found is sent as empty
    // text.
    http::sendTypedError(response, 409, QStringLiteral("item_exists_error"),
                         QStringLiteral("An item with the same name already exists."),
                         QJsonObject{{QStringLiteral("new_name"), store.freeName(folder, name)},
                                     {QStringLiteral("id"), store.childNamed(folder, name).value_or(QString())}});
}

// Fills `scratch` with a copy of the item's comments and returns a pointer to that copy, not into
// the record. Whoever appends through the pointer has to insert the array into the record again,
// and `scratch` has to live as long as the pointer is used.
QJsonArray *commentsOf(ContentStore::Item &item, QJsonArray &scratch)
{
    scratch = item.record.value(QStringLiteral("comments")).toArray();
    return &scratch;
}

// Hands out a copy of the first definition with this id, so changing the result does not change
// the store. An unknown id gives nullopt, which the callers answer with 400.
std::optional<QJsonObject> propertyType(const ContentStore &store, qint64 id)
{
    for (const QJsonValue &value : store.properties) {
        if (value.toObject().value(QStringLiteral("id")).toInteger() == id)
            return value.toObject();
    }
    return std::nullopt;
}

// The value of the request under "<type>_value" for the property's type.
std::optional<QJsonValue> typedValue(const QJsonObject &property, const QJsonObject &body)
{
    // A property of type "date" is read from "date_value". A missing key and an unsuitable value
    // both end in nullopt, so the callers have one refusal for both.
    const QString key = property.value(QStringLiteral("type")).toString() + QStringLiteral("_value");
    if (!body.contains(key))
        return std::nullopt;
    const QJsonValue value = body.value(key);
    if (property.value(QStringLiteral("type")).toString() == QLatin1String("integer")) {
        bool ok = false;
        // Numbers may also come as text, which has to parse as a whole: "12" becomes 12 and "12a"
        // is refused.
        const qint64 number = value.isString() ? value.toString().toLongLong(&ok) : value.toInteger();
        if (value.isString() && !ok)
            return std::nullopt;
        return QJsonValue(number);
    }
    if (property.value(QStringLiteral("type")).toString() == QLatin1String("date")) {
        // A day, sent either way round, kept in the one form the service answers with.
        if (!value.isString())
            return std::nullopt;
        // The patterns are tried in turn: a day written with slashes fails the first, matches the
        // second and is returned with dashes. A day that does not exist, such as the 30th of
        // February, matches neither and is refused. The calendar is named outright so that the
        // text is always read as Gregorian.
        const QCalendar gregorian(QCalendar::System::Gregorian);
        for (const QString &pattern : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy/MM/dd")}) {
            const QDate day = QDate::fromString(value.toString(), pattern, gregorian);
            if (day.isValid())
                return day.toString(QStringLiteral("yyyy-MM-dd"));
        }
        return std::nullopt;
    }
    return value.toString();
}

// Finds a property value by its id in every item; answers the item id.
std::optional<QString> itemOfPropertyValue(ContentStore &store, qint64 valueID, int *index)
{
    // Looks through the whole store without regard to the caller, so whoever calls this has to
    // check visibility afterwards. `*index` is written only on a hit; it is the position in that
    // item's "property_values" and holds only until that array changes.
    for (auto it = store.items.begin(); it != store.items.end(); ++it) {
        const QJsonArray values = it->record.value(QStringLiteral("property_values")).toArray();
        for (int i = 0; i < values.size(); ++i) {
            if (values.at(i).toObject().value(QStringLiteral("id")).toInteger() == valueID) {
                *index = i;
                return it.key();
            }
        }
    }
    return std::nullopt;
}


// Reads the caller's item-mail fields into `mail`; answers false (with the answer sent) when an
// item is not the caller's to send.
// Clients send the day a mail expires; the service answers the moment, the end of that day in
// the service's time zone (Japan's, as the demo data's times).
QJsonValue expiryJson(const QJsonValue &sent)
{
    const QString text = sent.toString();
    // Only a bare day of ten characters gets the end of day appended. A value that already carries
    // a time, null and text that is no day all pass through as sent. The stored mail keeps what
    // the client sent; the longer form exists in the answer alone.
    if (text.size() != 10 || !QDate::fromString(text, Qt::ISODate).isValid())
        return sent;
    return text + QStringLiteral("T23:59:59+09:00");
}

// A change of a share link names every link it has by its id, in order; links are neither made
// nor removed by a change.
bool sameLinks(const QJsonObject &current, const QJsonObject &body)
{
    if (!body.contains(QStringLiteral("destinations")))
        return true;
    // `current` has to be the form itemMailJson builds, because the link ids are assigned there.
    const QJsonArray have = current.value(QStringLiteral("destinations")).toArray();
    const QJsonArray sent = body.value(QStringLiteral("destinations")).toArray();
    if (have.size() != sent.size())
        return false;
    // Compares position by position, and an id has to be a JSON number. For links 701 and 702,
    // sending 702 before 701 fails at the first position, and sending 701 alone has already failed
    // by its size.
    for (int i = 0; i < have.size(); ++i) {
        const QJsonValue id = sent.at(i).toObject().value(QStringLiteral("id"));
        if (!id.isDouble() || id.toInteger() != have.at(i).toObject().value(QStringLiteral("id")).toInteger())
            return false;
    }
    return true;
}

// Copies the fields present in `body` into `mail` and leaves the others as they were, which lets a
// new mail and a change share it. Only "item_ids" can be refused, and it is handled first, so on
// false `mail` is still unchanged and the refusal has been sent.
bool applyItemMail(ContentStore &store, const QString &login, const QJsonObject &body, QJsonObject &mail, Response &response)
{
    if (body.contains(QStringLiteral("item_ids"))) {
        QJsonArray ids;
        for (const QJsonValue &value : body.value(QStringLiteral("item_ids")).toArray()) {
            // Ids may come as numbers or as text. Through QVariant both 12 and "12" become "12",
            // whereas QJsonValue::toString would give empty text for the number.
            const auto id = store.resolve(value.toVariant().toString(), login);
            if (!id) {
                notFound(response);
                return false;
            }
            if (!store.can(*id, login, QStringLiteral("can_send_item_box"))) {
                forbiddenHere(response, QStringLiteral("send this item"));
                return false;
            }
            // Keeps the resolved id rather than the one sent, since itemMailJson later looks the
            // item up by it directly.
            ids.append(*id);
        }
        // An empty list, or a value that is no array, ends here; a change that means to keep its
        // items has to leave "item_ids" out altogether.
        if (ids.isEmpty()) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("No items to send."));
            return false;
        }
        mail.insert(QStringLiteral("item_ids"), ids);
    }
    // Apart from "item_ids" and "destinations", only these names are taken over. Fields the
    // service sets itself, such as "id", "login", "access_key" and "sent_at", can therefore not be
    // replaced through the body.
    for (const char *key : {"title", "message", "notify", "expires_at", "password", "share_link", "auto_send", "async"}) {
        const QString name = QString::fromLatin1(key);
        if (body.contains(name))
            mail.insert(name, body.value(name));
    }
    if (body.contains(QStringLiteral("destinations"))) {
        QJsonArray destinations;
        // A plain string is short for an object with just "email"; an object is kept with all its
        // keys.
        for (const QJsonValue &value : body.value(QStringLiteral("destinations")).toArray())
            destinations.append(value.isObject() ? value.toObject() : QJsonObject{{QStringLiteral("email"), value.toString()}});
        mail.insert(QStringLiteral("destinations"), destinations);
    }
    return true;
}

} // namespace

// Builds the answer from a stored mail without writing anything back. Posted items, link ids and
// missing link keys are derived anew on each call, so the ids stay the same only while the
// destinations keep their order.
QJsonObject ItemEndpoints::itemMailJson(ContentStore &store, const QJsonObject &mail, const QString &login)
{
    QJsonArray posted;
    for (const QJsonValue &id : mail.value(QStringLiteral("item_ids")).toArray()) {
        const QString itemID = id.toString();
        // An item no longer in the store is left out of the answer, though its id stays in the
        // mail.
        if (const ContentStore::Item *item = store.item(itemID)) {
            posted.append(QJsonObject{{QStringLiteral("id"), itemID.toLongLong()},
                                      {QStringLiteral("name"), item->record.value(QStringLiteral("name"))},
                                      {QStringLiteral("type"), item->record.value(QStringLiteral("type"))},
                                      {QStringLiteral("size"), item->record.value(QStringLiteral("size")).toInteger()},
                                      {QStringLiteral("access_key"), mail.value(QStringLiteral("access_key"))}});
        }
    }
    QJsonArray destinations;
    int n = 0;
    for (const QJsonValue &value : mail.value(QStringLiteral("destinations")).toArray()) {
        QJsonObject destination = value.toObject();
        // The id is the mail's id times 100 plus the position counted from 1, so the second
        // destination of mail 7 gets 702. It replaces any id the client sent along. The ids of two
        // mails stay apart for up to 99 destinations each.
        destination.insert(QStringLiteral("id"), mail.value(QStringLiteral("id")).toInteger() * 100 + ++n);
        // A destination without a key of its own gets the mail's key followed by its number: with
        // the key "ab", the second one gets "ab2".
        if (!destination.contains(QStringLiteral("access_key")))
            destination.insert(QStringLiteral("access_key"), mail.value(QStringLiteral("access_key")).toString() + QString::number(n));
        destinations.append(destination);
    }
    // A share link may have no recipients, yet its answer should still show one link. That link
    // takes the title and key of the mail itself and the number 0, giving 700 for mail 7, which
    // the loop above never assigns as it starts at 1.
    if (mail.value(QStringLiteral("share_link")).toBool() && destinations.isEmpty()) {
        destinations.append(QJsonObject{{QStringLiteral("id"), mail.value(QStringLiteral("id")).toInteger() * 100},
                                        {QStringLiteral("identifier"), mail.value(QStringLiteral("title"))},
                                        {QStringLiteral("access_key"), mail.value(QStringLiteral("access_key"))},
                                        {QStringLiteral("download_limit"), QJsonValue()}});
    }
    // "updated_at" falls back to the time of sending until the first change. The password is not
    // sent back; "has_password" only tells whether one is set.
    return QJsonObject{
        {QStringLiteral("id"), mail.value(QStringLiteral("id"))},
        {QStringLiteral("access_key"), mail.value(QStringLiteral("access_key"))},
        {QStringLiteral("title"), mail.value(QStringLiteral("title"))},
        {QStringLiteral("message"), mail.value(QStringLiteral("message"))},
        {QStringLiteral("expires_at"), expiryJson(mail.value(QStringLiteral("expires_at")))},
        {QStringLiteral("created_at"), mail.value(QStringLiteral("sent_at"))},
        {QStringLiteral("updated_at"), mail.value(QStringLiteral("updated_at")).toString(mail.value(QStringLiteral("sent_at")).toString())},
        {QStringLiteral("has_password"), !mail.value(QStringLiteral("password")).toString().isEmpty()},
        {QStringLiteral("notify"), mail.value(QStringLiteral("notify")).toBool()},
        {QStringLiteral("share_link"), mail.value(QStringLiteral("share_link")).toBool()},
        {QStringLiteral("link_url"), store.service.webBaseUrl() + QStringLiteral("/public/") + mail.value(QStringLiteral("access_key")).toString()},
        {QStringLiteral("user"), store.userJson(login)},
        {QStringLiteral("posted_items"), posted},
        {QStringLiteral("destinations"), destinations},
    };
}

namespace {

void getItem(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = itemArgument(store, login, request, response, kindOf(http::pathArgument(request, 1)), 2);
    if (!id)
        return;
    QJsonObject json = store.itemJson(*id, login);
    // Asked for other fields, the service names the project only on its top folder.
    const QUrlQuery query = http::query(request);
    // `fields` is a list separated by commas. "volumes" stays in the answer when there is no such
    // list, when the list names it, or when the item's own record has a "volume" key, which is how
    // a top folder is recognised here.
    if (query.hasQueryItem(QStringLiteral("fields"))
        && !query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded).split(QLatin1Char(',')).contains(QLatin1String("volumes"))
        && !store.item(*id)->record.contains(QStringLiteral("volume")))
        json.remove(QStringLiteral("volumes"));
    http::sendJson(response, 200, json);
}

void getFolderNodes(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QString wanted = http::pathArgument(request, 1);
    QStringList ids;
    // "02" is not looked up as an item: it lists the top folders of the caller's projects. This is
    // also why each node's "volume" can be told from the word in the path alone.
    if (wanted == QLatin1String("02")) {
        for (const QJsonValue &volume : store.volumesOf(login))
            ids << volume.toObject().value(QStringLiteral("item_id")).toString();
    } else if (const auto folder = itemArgument(store, login, request, response, Kind::Folder)) {
        ids = store.children(*folder);
    } else {
        // itemArgument has already answered 404.
        return;
    }
    QJsonArray nodes;
    // Each id has to name an item of the store, since its record is read without a further test.
    for (const QString &id : std::as_const(ids)) {
        nodes.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), store.item(id)->record.value(QStringLiteral("name"))},
            {QStringLiteral("type"), store.item(id)->record.value(QStringLiteral("type"))},
            // Whether the node is a project itself, not the project it lies in.
            {QStringLiteral("volume"), wanted == QLatin1String("02")},
            {QStringLiteral("my_permissions"), store.permissionsOf(id, login)},
        });
    }
    http::sendJson(response, 200, nodes);
}

void searchFolder(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    // Term and names are both brought to composed form, because an accented letter may be one code
    // point or a base letter plus a mark, and the two would not match as they are. Trimming makes
    // a q of nothing but blanks count as missing.
    const QString term = http::query(request).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded)
                             .normalized(QString::NormalizationForm_C).trimmed();
    if (term.isEmpty()) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("q is required."));
        return;
    }
    QJsonArray entries;
    // Goes over the whole store, whichever folder the path names. Items with "home_of" in their
    // record are left out even when the caller can see them.
    for (auto it = store.items.constBegin(); it != store.items.constEnd(); ++it) {
        if (it->record.contains(QStringLiteral("home_of")) || !store.visibleTo(it.key(), login))
            continue;
        if (it->record.value(QStringLiteral("name")).toString().normalized(QString::NormalizationForm_C).contains(term, Qt::CaseInsensitive))
            entries.append(store.itemJson(it.key(), login, false));
    }
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("total_count"), entries.size()},
                                              {QStringLiteral("entries"), entries}});
}

// Swaps the search fault in force for a new one, or for none. `switchId` holds the id of that
// fault, or -1 for none; install() creates it once, so all calls of this route share it.
void setSearchBody(DevService *owner, const std::shared_ptr<std::atomic<int>> &switchId, const Request &request, Response &response)
{
    bool ok = false;
    const QJsonObject body = http::jsonBody(request, &ok);
    const QJsonValue text = body.value(QStringLiteral("body"));
    const QJsonValue times = body.value(QStringLiteral("times"));
    // "body" has to be there: an absent one is undefined, neither text nor null, so an empty
    // request gets 400 and does not turn the switch off. "times" may be absent, but 0, negative
    // numbers and text are refused.
    if (!ok || !(text.isString() || text.isNull()) || !(times.isUndefined() || (times.isDouble() && times.toInt() > 0))) {
        http::sendError(response, 400, QStringLiteral("invalid_request"),
                        QStringLiteral("\"body\" must be text or null, \"times\" a positive number."));
        return;
    }
    // exchange takes the old id and marks the switch as off in one step, so two calls at once
    // cannot both take the same id. When nothing is set this passes -1, so remove() has to bear an
    // id that no fault has.
    owner->faults().remove(switchId->exchange(-1));
    if (text.isString()) {
        *switchId = owner->faults().add(Fault::on(QStringLiteral("GET"), PathPattern(QStringLiteral("/folders/[^/]+/search")))
                                           .respondWith(200, text.toString().toUtf8())
                                           .times(times.isUndefined() ? -1 : times.toInt()));
    }
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("body"), text}});
}

void getEvents(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    // One path serves two kinds of answer: `since` alone, whatever its value, hands the request
    // over to the change feed, which then writes the whole response.
    if (http::query(request).hasQueryItem(QStringLiteral("since")))
        return FileProviderEndpoints::sendChangeFeed(store, login, request, response);
    // A missing or unreadable limit converts to 0 and is raised to 1, while 500 is cut to 100.
    const int limit = std::clamp(http::query(request).queryItemValue(QStringLiteral("limit")).toInt(), 1, 100);
    int total = 0;
    const QJsonArray entries = store.events(login, limit, &total);
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("total_count"), total},
                                              {QStringLiteral("entries"), entries}});
}

void createFolder(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QJsonObject body = http::jsonBody(request);
    const QString name = body.value(QStringLiteral("name")).toString();
    const QString parentKey = body.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toVariant().toString();
    // The first check that fails decides the answer: parent 404, name 400, right 403, clash 409.
    // knock checks in the same order, so a client that knocks first meets the same refusal as
    // here; keep the two in step.
    const auto parent = store.resolve(parentKey, login, Kind::Folder);
    if (!parent) {
        notFound(response);
        return;
    }
    if (!ContentStore::acceptableName(name)) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_name"), QStringLiteral("The folder name is not allowed."));
        return;
    }
    if (!store.can(*parent, login, QStringLiteral("can_upload"))) {
        forbiddenHere(response, QStringLiteral("create folders"));
        return;
    }
    if (store.childNamed(*parent, name)) {
        itemExists(response, store, *parent, name);
        return;
    }
    http::sendJson(response, 201, store.itemJson(store.createFolder(*parent, name, login, ContentStore::accessOf(request)), login, false));
}

// Tells a client beforehand whether a file or folder of this name would be taken, without changing
// the store. "knock_id" names the parent folder.
void knock(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QUrlQuery query = http::query(request);
    const QString name = query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    const auto parent = store.resolve(query.queryItemValue(QStringLiteral("knock_id")), login, Kind::Folder);
    if (!parent) {
        notFound(response);
        return;
    }
    if (!ContentStore::acceptableName(name)) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_name"), QStringLiteral("The name is not allowed."));
        return;
    }
    if (!store.can(*parent, login, QStringLiteral("can_upload"))) {
        forbiddenHere(response, QStringLiteral("upload"));
        return;
    }
    // Only "folder" asks for a folder; any other type, or none, counts as a file. If "a.txt" is
    // already a file, knocking for a file answers ok and knocking for a folder answers 409. If
    // "a.txt" is a folder, both answer 409.
    const bool folder = query.queryItemValue(QStringLiteral("type")) == QLatin1String("folder");
    const auto existing = store.childNamed(*parent, name);
    // A file may replace a file; anything else of the same name is a clash.
    if (existing && (folder || store.isFolder(*existing))) {
        itemExists(response, store, *parent, name);
        return;
    }
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}});
}

void getThumbnail(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = itemArgument(store, login, request, response, Kind::File);
    if (!id)
        return;
    // An item that names no thumbnail gets the common document picture. The extension in the path
    // is not consulted: the answer is sent as JPEG in either case.
    const QString thumbnail = store.item(*id)->record.value(QStringLiteral("thumbnail")).toString();
    const QString path = store.demoFile(thumbnail.isEmpty() ? QStringLiteral("images/thumbnail-document.jpg") : thumbnail);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        notFound(response);
        return;
    }
    const QByteArray bytes = file.readAll();
    response.status = 200;
    // Passing the length keeps zero bytes inside the picture from ending it early. The response
    // takes its own copy, so `bytes` may go away on return.
    response.set_content(bytes.constData(), std::size_t(bytes.size()), "image/jpeg");
}

void addComment(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = itemArgument(store, login, request, response, kindOf(http::pathArgument(request, 1)), 2);
    if (!id)
        return;
    if (!store.can(*id, login, QStringLiteral("can_comment"))) {
        forbiddenHere(response, QStringLiteral("comment"));
        return;
    }
    const QJsonObject body = http::jsonBody(request);
    const QString message = body.value(QStringLiteral("message")).toString();
    // Trimmed for the test only; the message is stored with the blanks it was sent with.
    if (message.trimmed().isEmpty()) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("message is required."));
        return;
    }
    ContentStore::Item *item = store.item(*id);
    QJsonArray scratch;
    QJsonArray *comments = commentsOf(*item, scratch);
    QJsonObject comment{{QStringLiteral("id"), store.nextNumber(QStringLiteral("comment"))},
                        {QStringLiteral("login"), login},
                        {QStringLiteral("message"), message},
                        {QStringLiteral("created_at"), itemTimestamp()}};
    if (body.contains(QStringLiteral("parent_id"))) {
        // Threads are one level deep: a reply answers a top-level comment of the same item.
        const qint64 parentID = body.value(QStringLiteral("parent_id")).toVariant().toLongLong();
        // If comment 6 is a reply to 5, then 5 is accepted as a parent and 6 is refused, because 6
        // has a "parent_id" itself. deleteComment relies on this: it removes direct replies and
        // looks no deeper.
        const bool threadExists = std::any_of(comments->begin(), comments->end(), [parentID](const QJsonValue &other) {
            return other.toObject().value(QStringLiteral("id")).toInteger() == parentID
                   && !other.toObject().contains(QStringLiteral("parent_id"));
        });
        if (!threadExists) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"),
                                 QStringLiteral("parent_id names no top-level comment of this item."));
            return;
        }
        comment.insert(QStringLiteral("parent_id"), parentID);
    }
    comments->append(comment);
    // The record is first touched here, so a reply refused above leaves the item as it was.
    item->record.insert(QStringLiteral("comments"), *comments);
    store.addEvent(QStringLiteral("comment"), login, ContentStore::accessOf(request), *id);
    http::sendJson(response, 200, store.itemJson(*id, login, false));
}

void markCommentRead(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = itemArgument(store, login, request, response, kindOf(http::pathArgument(request, 1)), 2);
    if (!id)
        return;
    ContentStore::Item *item = store.item(*id);
    QJsonArray comments = item->record.value(QStringLiteral("comments")).toArray();
    const qint64 commentID = http::pathArgument(request, 3).toLongLong();
    for (int i = 0; i < comments.size(); ++i) {
        QJsonObject comment = comments.at(i).toObject();
        if (comment.value(QStringLiteral("id")).toInteger() == commentID) {
            // Read marks are each reader's own.
            QJsonArray readers = comment.value(QStringLiteral("read_by")).toArray();
            // A caller who already counts as a reader is not listed a second time, so repeating
            // the request answers 200 and leaves the list as it is.
            if (!ContentStore::commentReadBy(comment, login))
                readers.append(login);
            // Each level is a copy, so the mark travels outward: readers into the comment, the
            // comment into the array, the array into the record. Leaving out one of these steps
            // would lose it.
            comment.insert(QStringLiteral("read_by"), readers);
            comments.replace(i, comment);
            item->record.insert(QStringLiteral("comments"), comments);
            http::sendJson(response, 200, store.commentJson(comment, comments, login));
            return;
        }
    }
    notFound(response);
}

void deleteComment(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const qint64 commentID = http::pathArgument(request, 1).toLongLong();
    // The path names only the comment, so every item is searched for it. A comment on an item the
    // caller cannot see is passed over and ends in the same 404 as an unknown id, while someone
    // else's comment on a visible item gives 403.
    for (auto it = store.items.begin(); it != store.items.end(); ++it) {
        QJsonArray comments = it->record.value(QStringLiteral("comments")).toArray();
        for (int i = 0; i < comments.size(); ++i) {
            const QJsonObject comment = comments.at(i).toObject();
            if (comment.value(QStringLiteral("id")).toInteger() != commentID || !store.visibleTo(it.key(), login))
                continue;
            if (comment.value(QStringLiteral("login")).toString() != login) {
                forbiddenHere(response, QStringLiteral("delete another user's comment"));
                return;
            }
            // Applies to the caller's own comments too: being the writer is not enough when the
            // service does not let this login delete comments.
            if (!store.commentsDeletable(login)) {
                forbiddenHere(response, QStringLiteral("delete comments"));
                return;
            }
            // A top-level comment takes its replies with it.
            comments.removeAt(i);
            if (!comment.contains(QStringLiteral("parent_id"))) {
                // Runs backwards so that a removal does not shift entries still to be looked at.
                // With 5, its replies 6 and 7, and 8, the list is 6, 7, 8 once 5 is gone: 8 stays,
                // then 7 and 6 are removed. `comment` is a copy and can still be read after its
                // removal.
                for (int j = int(comments.size()) - 1; j >= 0; --j) {
                    if (comments.at(j).toObject().value(QStringLiteral("parent_id")).toInteger() == commentID)
                        comments.removeAt(j);
                }
            }
            it->record.insert(QStringLiteral("comments"), comments);
            http::sendNoContent(response);
            return;
        }
    }
    notFound(response);
}

void setTags(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = itemArgument(store, login, request, response, kindOf(http::pathArgument(request, 1)), 2);
    if (!id)
        return;
    if (!store.can(*id, login, QStringLiteral("can_edit_metadata"))) {
        forbiddenHere(response, QStringLiteral("edit tags"));
        return;
    }
    // The list sent replaces all tags, so a body without "tags" clears them. A tag may be an
    // object with "word" or plain text, and blank words are dropped. Each tag kept gets a new
    // number, even if the same word was there before, so tag ids do not last across this call.
    QJsonArray tags;
    for (const QJsonValue &value : http::jsonBody(request).value(QStringLiteral("tags")).toArray()) {
        const QString word = value.isObject() ? value.toObject().value(QStringLiteral("word")).toString() : value.toString();
        if (!word.trimmed().isEmpty())
            tags.append(QJsonObject{{QStringLiteral("id"), store.nextNumber(QStringLiteral("tag"))}, {QStringLiteral("word"), word}});
    }
    store.item(*id)->record.insert(QStringLiteral("tags"), tags);
    http::sendJson(response, 200, store.itemJson(*id, login, false));
}

void addPropertyValue(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = itemArgument(store, login, request, response, Kind::Any);
    if (!id)
        return;
    const QJsonObject body = http::jsonBody(request);
    const auto volume = store.volumeOfItem(*id);
    const auto property = propertyType(store, body.value(QStringLiteral("property_id")).toVariant().toLongLong());
    // A property belongs to one project and may be used only on items of that project. One from
    // another project is refused just like an unknown one.
    if (!volume || !property || property->value(QStringLiteral("volume_id")).toInteger() != volume->value(QStringLiteral("id")).toInteger()) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("No such property for this item."));
        return;
    }
    if (!store.can(*id, login, QStringLiteral("can_edit_metadata"))) {
        forbiddenHere(response, QStringLiteral("edit metadata"));
        return;
    }
    const auto value = typedValue(*property, body);
    if (!value) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("The value does not suit the property."));
        return;
    }
    // The same "<type>_value" key that typedValue has just read from the body, so a value is
    // stored under the name it was sent with.
    const QString key = property->value(QStringLiteral("type")).toString() + QStringLiteral("_value");
    const QJsonObject created{{QStringLiteral("id"), store.nextNumber(QStringLiteral("property_value"))},
                              {QStringLiteral("property_id"), property->value(QStringLiteral("id"))},
                              {key, *value},
                              {QStringLiteral("created_at"), itemTimestamp()},
                              {QStringLiteral("updated_at"), itemTimestamp()}};
    ContentStore::Item *item = store.item(*id);
    QJsonArray values = item->record.value(QStringLiteral("property_values")).toArray();
    values.append(created);
    item->record.insert(QStringLiteral("property_values"), values);
    // "fid" tells the client which item the value belongs to. It goes into the answer alone, as
    // the stored value already lies in its item's record.
    QJsonObject answer = created;
    answer.insert(QStringLiteral("fid"), *id);
    http::sendJson(response, 201, answer);
}

// Serves both changing and deleting. `remove` stands first so that install() can bind it and is
// left with a handler of the usual shape.
void changePropertyValue(bool remove, ContentStore &store, const QString &login, const Request &request, Response &response)
{
    int index = -1;
    const auto id = itemOfPropertyValue(store, http::pathArgument(request, 1).toLongLong(), &index);
    // The search above covers all items, so visibility is tested here, and a hidden item answers
    // like a missing value.
    if (!id || !store.visibleTo(*id, login)) {
        notFound(response);
        return;
    }
    if (!store.can(*id, login, QStringLiteral("can_edit_metadata"))) {
        forbiddenHere(response, QStringLiteral("edit metadata"));
        return;
    }
    ContentStore::Item *item = store.item(*id);
    QJsonArray values = item->record.value(QStringLiteral("property_values")).toArray();
    if (remove) {
        values.removeAt(index);
        item->record.insert(QStringLiteral("property_values"), values);
        http::sendNoContent(response);
        return;
    }
    QJsonObject current = values.at(index).toObject();
    // The type comes from the property of the stored value and not from the body, so a change
    // cannot move a value to another property. When the definition is not found, `value` stays
    // empty and leads to the same 400; past that test, `property` is therefore set as well.
    const auto property = propertyType(store, current.value(QStringLiteral("property_id")).toInteger());
    const auto value = property ? typedValue(*property, http::jsonBody(request)) : std::nullopt;
    if (!value) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("The value does not suit the property."));
        return;
    }
    current.insert(property->value(QStringLiteral("type")).toString() + QStringLiteral("_value"), *value);
    current.insert(QStringLiteral("updated_at"), itemTimestamp());
    values.replace(index, current);
    item->record.insert(QStringLiteral("property_values"), values);
    // Inserted after replace() has taken its copy, so "fid" reaches the answer but not the record.
    current.insert(QStringLiteral("fid"), *id);
    http::sendJson(response, 200, current);
}

void sendItemMail(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    // The mail is put together locally and joins the store only after all checks. Its key is the
    // first 16 of the 32 hexadecimal digits that Id128 gives, without braces or dashes.
    QJsonObject mail{{QStringLiteral("id"), store.nextNumber(QStringLiteral("item_mail"))},
                     {QStringLiteral("login"), login},
                     {QStringLiteral("access_key"), QUuid::createUuid().toString(QUuid::Id128).left(16)},
                     {QStringLiteral("sent_at"), itemTimestamp()}};
    const QJsonObject body = http::jsonBody(request);
    // Has to be tested here: applyItemMail skips absent fields, as a change may leave its items
    // alone, and would let a new mail without any items pass.
    if (!body.contains(QStringLiteral("item_ids"))) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("item_ids is required."));
        return;
    }
    if (ItemMailEndpoints::refuse(store, login, body, response))
        return;
    if (!applyItemMail(store, login, body, mail, response))
        return;
    // Looks at the finished mail rather than the body. Only a share link may go without
    // recipients, and itemMailJson then shows a single link for it.
    if (!mail.value(QStringLiteral("share_link")).toBool() && mail.value(QStringLiteral("destinations")).toArray().isEmpty()) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("An item mail needs recipients."));
        return;
    }
    // Stored before the answer is written, so that a change sent right after the answer finds the
    // mail.
    store.itemMails.append(mail);
    http::sendJson(response, 201, ItemEndpoints::itemMailJson(store, mail, login));
    // The service sends the mail after answering and tells the sender on the push channel once
    // it went out, so the sender hears of it after the answer, never before.
    store.service.push().pushToUserLater(login, QStringLiteral("item_mail"), ItemMailEndpoints::pushEvent(store, mail),
                                         ItemMailEndpoints::SendingTime);
}

void changeItemMail(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const qint64 wanted = http::pathArgument(request, 1).toLongLong();
    for (int i = 0; i < store.itemMails.size(); ++i) {
        QJsonObject mail = store.itemMails.at(i).toObject();
        // Someone else's mail is passed over like one that does not exist, so both end in 404.
        if (mail.value(QStringLiteral("id")).toInteger() != wanted || mail.value(QStringLiteral("login")).toString() != login)
            continue;
        const QJsonObject body = http::jsonBody(request);
        // Only share links have to keep their links; the recipients of any other mail may be
        // replaced freely. The comparison needs the itemMailJson form, where the ids are filled
        // in.
        if (mail.value(QStringLiteral("share_link")).toBool() && !sameLinks(ItemEndpoints::itemMailJson(store, mail, login), body)) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"),
                                 QStringLiteral("The links of a share link are changed by their ids, all of them, in order."));
            return;
        }
        // `mail` is a copy, so a refusal leaves the stored mail as it was. Fields absent from the
        // body keep their old values.
        if (!applyItemMail(store, login, body, mail, response))
            return;
        mail.insert(QStringLiteral("updated_at"), itemTimestamp());
        store.itemMails.replace(i, mail);
        http::sendJson(response, 200, ItemEndpoints::itemMailJson(store, mail, login));
        return;
    }
    notFound(response);
}

void getAddresses(ContentStore &store, const QString &login, const Request &, Response &response)
{
    QJsonArray addresses;
    for (const QJsonValue &value : store.service.state().value(QStringLiteral("addresses")).toArray()) {
        QJsonObject address = value.toObject();
        // take() returns the owner and removes it at once, so the filter also keeps that field out
        // of the answer. `address` is a copy; the service's state is not changed.
        if (address.take(QStringLiteral("owner")).toString() == login)
            addresses.append(address);
    }
    http::sendJson(response, 200, addresses);
}

void getAddressGroups(ContentStore &store, const QString &login, const Request &, Response &response)
{
    const QJsonArray all = store.service.state().value(QStringLiteral("addresses")).toArray();
    QJsonArray groups;
    for (const QJsonValue &value : store.service.state().value(QStringLiteral("address_groups")).toArray()) {
        QJsonObject group = value.toObject();
        if (group.take(QStringLiteral("owner")).toString() != login)
            continue;
        QJsonArray members;
        // Stored groups hold the ids of their members, and the answer puts the full addresses in
        // their place. An id without an address is dropped and not counted: for 1, 2 and 9, where
        // only 1 and 2 exist, "member_count" is 2.
        for (const QJsonValue &member : group.value(QStringLiteral("addresses")).toArray()) {
            for (const QJsonValue &address : all) {
                if (address.toObject().value(QStringLiteral("id")).toInteger() == member.toInteger()) {
                    QJsonObject copy = address.toObject();
                    copy.remove(QStringLiteral("owner"));
                    members.append(copy);
                }
            }
        }
        group.insert(QStringLiteral("addresses"), members);
        group.insert(QStringLiteral("member_count"), members.size());
        groups.append(group);
    }
    http::sendJson(response, 200, groups);
}

} // namespace

// Handlers read the groups of their pattern by number, counted from 1. Adding, removing or
// reordering a group in a pattern therefore means changing the pathArgument and itemArgument
// indexes in its handler as well.
void ItemEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    // Borrows `store` by reference, which holds because `route` is used only while install() runs;
    // it must not be kept for later.
    const auto route = [&store](ContentStore::CallerHandler handler) {
        return ContentStore::authorized(store, std::move(handler));
    };

    // --- reading items
    service.get("/(folders|files)/([^/]+)", route(getItem));

    service.get("/folders/([^/]+)/nodes", route(getFolderNodes));

    service.get("/folders/([^/]+)/search", route(searchFolder));

    // Test switch: the next `times` searches (every one when absent) answer 200 with `body` as it
    // stands, to try bodies that do not decode; {"body": null} turns it off.
    service.post("/dev/search/body", std::bind_front(setSearchBody, &service, std::make_shared<std::atomic<int>>(-1)));

    service.get("/events", route(getEvents));

    // --- creating
    service.post("/folders", route(createFolder));

    service.get("/items/knock", route(knock));

    // --- file details
    service.get("/files/([^/]+)/thumbnail\\.([a-z]+)", route(getThumbnail));

    // --- comments
    service.patch("/(folders|files)/([^/]+)/comment", route(addComment));

    service.put("/(folders|files)/([^/]+)/comments/([^/]+)/read", route(markCommentRead));

    service.del("/comments/([^/]+)", route(deleteComment));

    // --- tags and property values
    service.patch("/(folders|files)/([^/]+)/tags", route(setTags));

    service.post("/files/([^/]+)/property_values", route(addPropertyValue));

    // The bound flag is what tells the two apart: false changes the value, true deletes it.
    service.put("/property_values/([^/]+)", route(std::bind_front(changePropertyValue, false)));
    service.del("/property_values/([^/]+)", route(std::bind_front(changePropertyValue, true)));

    // --- item mails and the address book
    service.post("/item_mails", route(sendItemMail));

    service.put("/item_mails/([^/]+)", route(changeItemMail));

    service.get("/addresses", route(getAddresses));

    service.get("/address_groups", route(getAddressGroups));
}

} // namespace ferrow::dev
