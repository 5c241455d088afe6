#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>

namespace ferrow::fileprovider {

// What the system may do with an item. Adding sub-items shares its bit with writing, and listing
// a folder's contents with reading.
enum class ItemCapability : quint32 {
    Reading = 1u << 0,
    Writing = 1u << 1,
    Reparenting = 1u << 2,
    Renaming = 1u << 3,
    Trashing = 1u << 4,
    Deleting = 1u << 5,
    Evicting = 1u << 6,
    ExcludingFromSync = 1u << 7,
    AddingSubItems = Writing,
    ContentEnumerating = Reading,
};
Q_DECLARE_FLAGS(ItemCapabilities, ItemCapability)
Q_DECLARE_OPERATORS_FOR_FLAGS(ItemCapabilities)

// The fields of an item that a creation or modification carries.
enum class ItemField : quint32 {
    Contents = 1u << 0,
    Filename = 1u << 1,
    ParentItemIdentifier = 1u << 2,
    LastUsedDate = 1u << 3,
    TagData = 1u << 4,
    FavoriteRank = 1u << 5,
    CreationDate = 1u << 6,
    ContentModificationDate = 1u << 7,
    FileSystemFlags = 1u << 8,
    ExtendedAttributes = 1u << 9,
    TypeAndCreator = 1u << 10,
};
Q_DECLARE_FLAGS(ItemFields, ItemField)
Q_DECLARE_OPERATORS_FOR_FLAGS(ItemFields)

enum class FileSystemFlag : quint32 {
    UserExecutable = 1u << 0,
    UserReadable = 1u << 1,
    UserWritable = 1u << 2,
    Hidden = 1u << 3,
    PathExtensionHidden = 1u << 4,
};
Q_DECLARE_FLAGS(FileSystemFlags, FileSystemFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileSystemFlags)

// An item's version as two opaque values: one that changes with the contents, one with the
// metadata. The system compares them byte for byte.
struct ItemVersion
{
    QByteArray contentVersion;
    QByteArray metadataVersion;

    friend bool operator==(const ItemVersion &, const ItemVersion &) = default;
};

struct TypeAndCreator
{
    quint32 type = 0;
    quint32 creator = 0;

    friend bool operator==(const TypeAndCreator &, const TypeAndCreator &) = default;
};

// The kind of an item as the system sees it, by its type identifier.
class ContentType
{
public:
    ContentType() = default;
    explicit ContentType(QString identifier)
        : m_identifier(std::move(identifier))
    {
    }

    static ContentType folder() { return ContentType(QStringLiteral("public.folder")); }
    // Any file; nothing more is told from a name.
    static ContentType item() { return ContentType(QStringLiteral("public.item")); }
    static ContentType symbolicLink() { return ContentType(QStringLiteral("public.symlink")); }
    static ContentType aliasFile() { return ContentType(QStringLiteral("com.apple.alias-file")); }

    const QString &identifier() const { return m_identifier; }
    bool isFolder() const { return *this == folder(); }

    friend bool operator==(const ContentType &, const ContentType &) = default;

private:
    QString m_identifier;
};

} // namespace ferrow::fileprovider
