#pragma once

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// The service's helper-job server: POST /job with a text-valued JSON object, over plain HTTP
// without sign-in, as the large-file transfer posts its jobs.
//
//   {"act": "move_to_tamble", "sid", "jid", "name"}   after an upload
//   {"act": "remove", "sid", "path", "user"}          after a download
//
// Every member must be a non-empty text and no other member may be there; an unknown act or a
// bad member is refused with 400. Accepted jobs are recorded, in order, under the data's
// "helper_jobs".
//
// "move_to_tamble" moves the transfer server's object `sid` (404 when there is none) into the
// folder `jid` of the object's owner (the login whose large-file account uploaded it) as the file
// `name`, a free name when the folder has one so named. The bytes stay on disk: the object's file
// becomes the item's content, with its SHA-1 taken once. The service then pushes
// "vorta/finish_uploading" {action, account_id, file_name, sid, error} to the owner; a folder
// the owner cannot upload into, or a name the service does not store, leaves the object where it
// is and gives the event an "error".
//
// Test control (ours, loopback like everything of the service):
//   POST /dev/helper_jobs/finish_event {"error"?: text, "withhold"?: bool, "delay_ms"?: n}
//        how later moves' events go out: with that error, not at all, or that much later
//        (100 ms by default). An empty body restores the default.
// A failing move is the fault injector's status on "/job".
struct HelperJobEndpoints
{
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
