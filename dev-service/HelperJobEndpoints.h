#pragma once

namespace ferrow::dev {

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
struct HelperJobEndpoints
{
    static void install(DevService &service);
};

} // namespace ferrow::dev
