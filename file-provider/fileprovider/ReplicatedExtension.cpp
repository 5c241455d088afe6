#include "ReplicatedExtension.h"

#include "fileprovider/FileProviderError.h"

namespace ferrow::fileprovider {

namespace {

Error unsupported()
{
    return FileProviderError::cocoa(FileProviderError::FeatureUnsupported);
}

} // namespace

std::shared_ptr<Progress> ReplicatedExtension::fetchContents(const ItemIdentifier &, const std::optional<ItemVersion> &,
                                                             const Request &, ContentsCompletion completion)
{
    completion(std::nullopt, nullptr, unsupported());
    return Progress::make();
}

std::shared_ptr<Progress> ReplicatedExtension::createItem(const ItemPtr &, ItemFields, const std::optional<QString> &,
                                                          CreateItemOptions, const Request &,
                                                          ItemChangeCompletion completion)
{
    completion(nullptr, {}, false, unsupported());
    return Progress::make();
}

std::shared_ptr<Progress> ReplicatedExtension::modifyItem(const ItemPtr &, const ItemVersion &, ItemFields,
                                                          const std::optional<QString> &, ModifyItemOptions,
                                                          const Request &, ItemChangeCompletion completion)
{
    completion(nullptr, {}, false, unsupported());
    return Progress::make();
}

std::shared_ptr<Progress> ReplicatedExtension::deleteItem(const ItemIdentifier &, const ItemVersion &,
                                                          DeleteItemOptions, const Request &,
                                                          ErrorCompletion completion)
{
    completion(unsupported());
    return Progress::make();
}

} // namespace ferrow::fileprovider
