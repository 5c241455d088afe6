#pragma once

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// The large-file staging of a file for a download link:
//
//   GET /vorta/download_path/<item>?user=<large-file user>
//
// copies the file's content, streamed from disk, into the transfer server under a staging name
// of its own ("/vorta/<user>/<item>/stage-<hex>", never the file's name), answers {path, name}
// and then pushes "vorta/enable_download" {action, account_id, jid, error} to the caller. The
// staged copy is the helper job "remove"'s to delete.
struct VortaStagingEndpoints
{
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
