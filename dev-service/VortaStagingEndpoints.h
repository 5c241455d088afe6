#pragma once

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// The large-file staging of a file for a download link:
//
//   GET /vorta/download_path/<item>?user=<large-file user>
//
// answers {path, name} at once: the staging path "/vorta/<user>/<item>/stage-<hex>" is never the
// file's name. The copy into the transfer server then runs on the service's staging thread,
// streamed from disk (a large generated file is made there first, on its first use), and once it
// is done the caller gets "vorta/enable_download" {action, account_id, jid, error} on the push
// channel. `user` must be the caller's own large-file user. The staged copy is the helper job
// "remove"'s to delete.
//
// Test controls:
//   POST /dev/vorta/enable_event {withhold, jid, error, delay_ms}   how later enable events go
//     out: not at all, naming another item, with an error, or later than the default 50 ms.
// A slow or failing staging request, a hostile path or name in its answer and a failing remove
// job are the fault injector's (Fault::on("GET", "/vorta/download_path/.*"), Fault::on("POST",
// "/job")).
struct VortaStagingEndpoints
{
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
