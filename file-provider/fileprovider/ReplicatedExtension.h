#pragma once

#include "fileprovider/Domain.h"
#include "fileprovider/Enumeration.h"
#include "fileprovider/Item.h"
#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include "core/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace ferrow::fileprovider {

enum class CreateItemOption : quint32 {
    MayAlreadyExist = 1u << 0,
    DeletionConflicted = 1u << 1,
    // Ours: the file was made as a new one and replaces no item; one that holds its name on
    // the service when it is stored is another client's, and the file goes beside it under a
    // free name. Without it a new file goes over the file holding its name (a new version).
    ReplacesNothing = 1u << 2,
};
Q_DECLARE_FLAGS(CreateItemOptions, CreateItemOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(CreateItemOptions)

enum class ModifyItemOption : quint32 {
    MayAlreadyExist = 1u << 0,
};
Q_DECLARE_FLAGS(ModifyItemOptions, ModifyItemOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModifyItemOptions)

enum class DeleteItemOption : quint32 {
    Recursive = 1u << 0,
};
Q_DECLARE_FLAGS(DeleteItemOptions, DeleteItemOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(DeleteItemOptions)

// The extension of one domain, as the system calls it. Every entry that answers through a
// completion returns at once; the completion is called exactly once, on any thread. Entries
// the extension does not take up answer "feature unsupported" (3328).
class ReplicatedExtension
{
public:
    using ItemCompletion = std::function<void(const ItemPtr &, const std::optional<Error> &)>;
    // The item, the fields still to be sent again, whether the system should fetch the contents
    // anew, or an error.
    using ItemChangeCompletion =
        std::function<void(const ItemPtr &, ItemFields, bool, const std::optional<Error> &)>;
    // The file holding the contents (the system takes it over), its item, or an error.
    using ContentsCompletion =
        std::function<void(const std::optional<QString> &, const ItemPtr &, const std::optional<Error> &)>;
    using ErrorCompletion = std::function<void(const std::optional<Error> &)>;

    virtual ~ReplicatedExtension() = default;

    // The system drops the extension after this call.
    virtual void invalidate() = 0;

    virtual std::shared_ptr<Progress> item(const ItemIdentifier &identifier, const Request &request,
                                           ItemCompletion completion) = 0;
    virtual Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier &container, const Request &request) = 0;
    virtual void importDidFinish(std::function<void()> completion) = 0;

    virtual std::shared_ptr<Progress> fetchContents(const ItemIdentifier &identifier,
                                                    const std::optional<ItemVersion> &requestedVersion,
                                                    const Request &request, ContentsCompletion completion);
    virtual std::shared_ptr<Progress> createItem(const ItemPtr &itemTemplate, ItemFields fields,
                                                 const std::optional<QString> &contents, CreateItemOptions options,
                                                 const Request &request, ItemChangeCompletion completion);
    virtual std::shared_ptr<Progress> modifyItem(const ItemPtr &item, const ItemVersion &baseVersion,
                                                 ItemFields changedFields, const std::optional<QString> &contents,
                                                 ModifyItemOptions options, const Request &request,
                                                 ItemChangeCompletion completion);
    virtual std::shared_ptr<Progress> deleteItem(const ItemIdentifier &identifier, const ItemVersion &baseVersion,
                                                 DeleteItemOptions options, const Request &request,
                                                 ErrorCompletion completion);
};

// Makes the extension of a domain; an error when it cannot serve it.
using ExtensionFactory = std::function<Result<std::shared_ptr<ReplicatedExtension>>(const Domain &)>;

} // namespace ferrow::fileprovider
