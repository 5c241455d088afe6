#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace ferrow::dev {

class ContentStore;
class DevService;

// The endpoints of the file provider (ours):
//   GET    /items/{id}                  any item: {id, type, name, size, modified_at, parent{id},
//                                       my_folder (1 for the caller's own folder), volume_role
//                                       (the caller's role in the item's project), my_permissions};
//                                       the caller's own folder is "01" here, as id and as parent
//   GET    /folders/{id}/children?offset&limit
//                                       {total_count, entries:[{id, type, name, size, modified_at}]},
//                                       by name; "01" is the caller's own folder; limit 1...1000
//   GET    /events?since=<ISO 8601>[&offset=n][&limit=n]
//                                       the change feed: the events from that time on, newest first,
//                                       a page of them (limit 1...100, 100 without one) from the
//                                       offset'th on, with the "total_count" of them all; each
//                                       {action, access ("app" when the request that made it
//                                       sent X-KVT-Client, else "web"), account{user}, target{item
//                                       {id, inode, path}, to_item?}, performed_at (UTC, ms)}; every
//                                       event has a millisecond of its own. Without "since" the
//                                       feed's classic answer (ItemEndpoints) is unchanged.
//   GET    /trash/items?path=<path>     the latest trashed item that was at that path, or 404
//   PATCH  /{folders|files}/{id}        {name}: rename; a "rename" event
//   PUT    /{folders|files}/{id}/parent {parent_id}: move; a "move" event
//   DELETE /{folders|files}/{id}        trash; a "trash" event with the path it had
//   POST   /dev/fill                    {folder, count, prefix?}: that many empty files in the
//                                       caller's folder, without events (listings of size)
//   GET    /f/{id}                      the item's web page: an HTML page naming it ("0": the
//                                       caller's own folder); no sign-in
// Registered after the item endpoints, whose GET /items/knock comes first.
// Paths in events and the trash read "/<project>/a/b" in a project and "/a/b" in a home folder.
class FileProviderEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);

    // Adds to a new event what the change feed tells of it, as things are when it happens: the
    // channel of the request, a millisecond of its own, the item (and the destination) with the
    // path it has, and who may see it.
    static void annotateEvent(ContentStore &store, QJsonObject &event, const QString &itemID, const QString &toItemID);
    // GET /events with "since".
    static void sendChangeFeed(ContentStore &store, const QString &login, const httplib::Request &request,
                               httplib::Response &response);
};

} // namespace ferrow::dev
