#pragma once

#include "fileprovider/ItemIdentifier.h"
#include "fileprovider/ItemTypes.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace ferrow::fileprovider {

// An item as the extension hands it to the system: what the system shows and keeps of one file
// or folder of the domain. Implementations are immutable and may be read from any thread.
class Item
{
public:
    virtual ~Item() = default;

    virtual ItemIdentifier itemIdentifier() const = 0;
    virtual ItemIdentifier parentItemIdentifier() const = 0;
    virtual QString filename() const = 0;
    virtual ContentType contentType() const = 0;
    virtual ItemVersion itemVersion() const = 0;

    virtual ItemCapabilities capabilities() const { return ItemCapability::Reading; }
    virtual std::optional<qint64> documentSize() const { return std::nullopt; }
    virtual std::optional<qint64> childItemCount() const { return std::nullopt; }
    virtual std::optional<QDateTime> creationDate() const { return std::nullopt; }
    virtual std::optional<QDateTime> contentModificationDate() const { return std::nullopt; }
    virtual std::optional<QDateTime> lastUsedDate() const { return std::nullopt; }
    virtual std::optional<QByteArray> tagData() const { return std::nullopt; }
    virtual std::optional<QString> symlinkTargetPath() const { return std::nullopt; }
    virtual TypeAndCreator typeAndCreator() const { return {}; }
    virtual QVariantMap extendedAttributes() const { return {}; }
    virtual FileSystemFlags fileSystemFlags() const
    {
        return FileSystemFlag::UserReadable | FileSystemFlag::UserWritable;
    }
    // Identifiers of the badges the system shows on the item.
    virtual QStringList decorations() const { return {}; }
};

using ItemPtr = std::shared_ptr<const Item>;

} // namespace ferrow::fileprovider
