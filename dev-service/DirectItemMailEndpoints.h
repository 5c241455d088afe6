#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// POST /item_mails/direct[?tmp_root_type=WEB]: an item mail whose files come in the request
// itself, as a multipart/form-data body read as it arrives (never whole in memory). The form
// is read as the service reads it:
//   - exactly one Content-Type, "multipart/form-data; boundary=…"; a Content-Length (411
//     without); the boundary from that header, CRLF framing, the closing delimiter;
//   - the item-mail fields as text parts ("title", "message", "notify" 1/0, "expires_at"
//     empty for none, "password", "auto_send", "destinations[][email|lang|download_limit]",
//     where a key a recipient already has starts the next recipient);
//   - one "files[]" part per file, its file name escaped as browsers do (%22, %0D, %0A);
//   - "item_ids" and "async" belong to POST /item_mails and are refused here, as are a form
//     without files, without recipients, and whatever POST /item_mails refuses.
// Files are hashed as they arrive and not kept: the request log lists each part, a file by
// name, size and SHA-1 (never its bytes). An accepted mail is answered 201 with the item mail
// and pushed as "item_mail" to the sender a moment later, as POST /item_mails is.
// The tmp_root_type query, when present, must be "WEB".
class DirectItemMailEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);

    // A file name as the form sends it, with the browsers' three escapes undone.
    static QString unescapedName(const QByteArray &sent);
    // Largest text field taken; a larger one is refused (413).
    static constexpr qint64 MaximumFieldLength = 64 * 1024;
};

} // namespace ferrow::dev
