#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// Files and folders: reads (with path_collection, volumes, comments, tags, properties, children),
// folder nodes ("01" the home, "02" the projects), search, events, folder creation and the
// upload pre-check ("knock"), thumbnails, the large-file download path, comments, tags, property values, item mails and share links, the address book.
// Identifiers may be item ids, "0"/"01", or path identifiers of the keyed path codec.
class ItemEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
    // A stored item mail as the service answers it to its sender: its items, and each
    // destination with its id and access key.
    static QJsonObject itemMailJson(ContentStore &store, const QJsonObject &mail, const QString &login);
};

} // namespace ferrow::dev
