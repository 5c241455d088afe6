#pragma once

#include "fileprovider/Item.h"

namespace ferrow::fileprovider {

// An item as the system hands it to the extension: the template of a new one (no identifier
// yet), or one the user changed (another place, name or modification date). It holds only what
// the user gave; everything else reads as unknown.
class ItemTemplate : public Item
{
public:
    ItemTemplate(ItemIdentifier identifier, ItemIdentifier parent, QString name, ContentType type,
                 std::optional<QDateTime> modified = std::nullopt)
        : m_identifier(std::move(identifier))
        , m_parent(std::move(parent))
        , m_name(std::move(name))
        , m_type(std::move(type))
        , m_modified(std::move(modified))
    {
    }
    ItemIdentifier itemIdentifier() const override { return m_identifier; }
    ItemIdentifier parentItemIdentifier() const override { return m_parent; }
    QString filename() const override { return m_name; }
    ContentType contentType() const override { return m_type; }
    ItemVersion itemVersion() const override { return {}; }
    std::optional<QDateTime> contentModificationDate() const override { return m_modified; }

private:
    ItemIdentifier m_identifier;
    ItemIdentifier m_parent;
    QString m_name;
    ContentType m_type;
    std::optional<QDateTime> m_modified;
};

} // namespace ferrow::fileprovider
