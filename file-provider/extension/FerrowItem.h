#pragma once

#include "common/Bundle.h"
#include "common/Records.h"

#include "fileprovider/Item.h"

#include <memory>

namespace ferrow::provider {

// Every item the extension hands to the system: an immutable presentation of one entry. Its
// version is the entry's modification date in both halves; a project folder carries two
// decorations, its kind and the user's role in the project.
class FerrowItem : public fileprovider::Item
{
public:
    explicit FerrowItem(common::Entry entry);

    static std::shared_ptr<const FerrowItem> make(common::Entry entry)
    {
        return std::make_shared<const FerrowItem>(std::move(entry));
    }

    // The decoration identifiers: the bundle identifier and ".projectFolder", and one per role
    // (".project" for none, ".projectWithOwner", ... ".projectWithUploader"), made once.
    static QString projectFolderDecoration();
    static QString roleDecoration(common::VolumeRole role);

    const common::Entry &entry() const { return m_entry; }

    fileprovider::ItemIdentifier itemIdentifier() const override { return m_itemIdentifier; }
    fileprovider::ItemIdentifier parentItemIdentifier() const override { return m_parentItemIdentifier; }
    fileprovider::ItemVersion itemVersion() const override { return m_itemVersion; }
    QString filename() const override { return m_entry.filename; }
    // A folder, or a file of no particular kind: nothing is told from the name.
    fileprovider::ContentType contentType() const override;
    fileprovider::ItemCapabilities capabilities() const override { return m_entry.capabilities; }
    std::optional<qint64> documentSize() const override { return m_entry.size; }
    std::optional<QDateTime> creationDate() const override { return m_entry.modifiedDate; }
    // The time the upload gave the contents, where the service keeps one; else its own.
    std::optional<QDateTime> contentModificationDate() const override
    {
        return m_entry.contentModifiedDate ? m_entry.contentModifiedDate : m_entry.modifiedDate;
    }
    QVariantMap extendedAttributes() const override { return {}; }
    // Readable, writable and executable by the user, never hidden (7).
    fileprovider::FileSystemFlags fileSystemFlags() const override;
    QStringList decorations() const override;

private:
    common::Entry m_entry;
    fileprovider::ItemIdentifier m_itemIdentifier;
    fileprovider::ItemIdentifier m_parentItemIdentifier;
    fileprovider::ItemVersion m_itemVersion;
};

using FerrowItemPtr = std::shared_ptr<const FerrowItem>;

} // namespace ferrow::provider
