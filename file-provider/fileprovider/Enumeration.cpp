#include "Enumeration.h"

#include "fileprovider/FileProviderError.h"

namespace ferrow::fileprovider {

const Page &InitialPage::sortedByDate()
{
    static const Page page = QByteArrayLiteral("initialPageSortedByDate");
    return page;
}

const Page &InitialPage::sortedByName()
{
    static const Page page = QByteArrayLiteral("initialPageSortedByName");
    return page;
}

void Enumerator::enumerateChanges(const std::shared_ptr<ChangeObserver> &observer, const SyncAnchor &)
{
    observer->finishEnumeratingWithError(FileProviderError::cocoa(FileProviderError::FeatureUnsupported));
}

void Enumerator::currentSyncAnchor(std::function<void(const std::optional<SyncAnchor> &)> completion)
{
    completion(std::nullopt);
}

} // namespace ferrow::fileprovider
