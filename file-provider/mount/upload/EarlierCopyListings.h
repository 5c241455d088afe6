#pragma once

#include "extension/MultipartUpload.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace ferrow::provider::mount {

// The folders' files that new files waiting from an earlier run are looked for among on the
// service (WrittenFile::lookForEarlierCopy). After a power loss every new file waiting is looked
// for: thousands of one folder are looked for in one listing of it, not in one each. A listing
// serves the looks that begin within Fresh of it; one that failed is not kept, and the looks
// for one folder that begin together wait for the same listing.
class EarlierCopyListings
{
public:
    static constexpr std::chrono::seconds Fresh{30};
    using Files = MultipartUpload::FolderFiles;
    using List = std::function<fileprovider::Result<Files>()>;

    // The files of `folder`, listed by `list` unless a listing of it is fresh. Blocks.
    fileprovider::Result<std::shared_ptr<const Files>> filesOf(const QString &folder, const List &list);

private:
    struct Listing
    {
        std::mutex mutex; // held while it is listed
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<const Files> files;
    };

    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Listing>> m_listings;
};

} // namespace ferrow::provider::mount
