#include "FerrowItem.h"

#include "extension/ItemVersionCoding.h"

#include <array>

namespace ferrow::provider {

using common::VolumeRole;
using fileprovider::FileSystemFlag;

namespace {

struct Decorations
{
    QString projectFolder;
    std::array<QString, 7> roles;
};

// Made once, safely under concurrent first use.
const Decorations &decorationIdentifiers()
{
    static const Decorations decorations = [] {
        const QString bundle = common::Bundle::identifier();
        Decorations made;
        made.projectFolder = bundle + QStringLiteral(".projectFolder");
        const char *const suffixes[] = {".project", ".projectWithOwner", ".projectWithManager", ".projectWithEditor",
                                        ".projectWithViewer", ".projectWithPreviewer", ".projectWithUploader"};
        for (size_t i = 0; i < made.roles.size(); ++i)
            made.roles[i] = bundle + QLatin1String(suffixes[i]);
        return made;
    }();
    return decorations;
}

} // namespace

FerrowItem::FerrowItem(common::Entry entry)
    : m_entry(std::move(entry))
    , m_itemIdentifier(m_entry.identifier)
    , m_parentItemIdentifier(m_entry.parentIdentifier)
    , m_itemVersion(provider::itemVersion(common::Version(m_entry.modifiedDate, m_entry.modifiedDate)))
{
}

QString FerrowItem::projectFolderDecoration()
{
    return decorationIdentifiers().projectFolder;
}

QString FerrowItem::roleDecoration(VolumeRole role)
{
    return decorationIdentifiers().roles.at(size_t(role));
}

fileprovider::ContentType FerrowItem::contentType() const
{
    return m_entry.kind == common::EntryKind::folder ? fileprovider::ContentType::folder()
                                                     : fileprovider::ContentType::item();
}

fileprovider::FileSystemFlags FerrowItem::fileSystemFlags() const
{
    return FileSystemFlag::UserReadable | FileSystemFlag::UserWritable | FileSystemFlag::UserExecutable;
}

QStringList FerrowItem::decorations() const
{
    if (m_entry.type != common::Entry::Type::ProjectFolder)
        return {};
    return {projectFolderDecoration(), roleDecoration(m_entry.volumeRole.value_or(VolumeRole::none))};
}

} // namespace ferrow::provider
