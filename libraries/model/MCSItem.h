#pragma once

#include "model/MCSComment.h"
#include "model/MCSItemExtra.h"
#include "model/MCSItemPropertyType.h"
#include "model/MCSItemPropertyValue.h"
#include "model/MCSItemTag.h"
#include "model/MCSItemUploader.h"
#include "model/MCSNumber.h"
#include "model/MCSParentItem.h"
#include "model/MCSPath.h"
#include "model/MCSPropertyValueRequestParameter.h"
#include "model/MCSUser.h"
#include "model/MCSVolume.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class MCSItemCollection;

// One file or folder of the service: identity, name, size and dates, where it lies (path and
// volumes) and what is attached to it. The derived local paths read the signed-in user; the
// overloads taking `me` use the given user instead (absent = nobody signed in).
class MCSItem
{
public:
    // Folders nested deeper than this inside "item_collection" pages are left out, so that a
    // hostile answer cannot exhaust the stack.
    static constexpr int MaximumCollectionDepth = 32;

    MCSItem() = default;
    explicit MCSItem(const QJsonValue &dictionary);

    const std::optional<QString> &identifier() const { return m_identifier; }
    const std::optional<QString> &type() const { return m_type; }
    bool home() const { return m_home; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<MCSNumber> &size() const { return m_size; }
    bool inShares() const { return m_inShares; }
    bool shared() const { return m_shared; }
    bool streamable() const { return m_streamable; }
    bool streamableAudio() const { return m_streamableAudio; }
    bool pdfViewable() const { return m_pdfViewable; }
    const std::optional<QDateTime> &modifiedAt() const { return m_modifiedAt; }
    const std::optional<MCSParentItem> &parent() const { return m_parent; }
    const std::vector<MCSPath> &pathCollection() const { return m_pathCollection; }
    const std::vector<MCSVolume> &volumes() const { return m_volumes; }
    const std::vector<MCSComment> &comments() const { return m_comments; }
    const std::vector<MCSItemTag> &tags() const { return m_tags; }
    const std::vector<MCSItemPropertyType> &propertyTypes() const { return m_propertyTypes; }
    const std::vector<MCSItemPropertyValue> &propertyValues() const { return m_propertyValues; }
    const std::optional<MCSItemUploader> &uploader() const { return m_uploader; }
    const std::optional<MCSItemExtra> &extra() const { return m_extra; }
    // A folder's page of children; null when the answer carried none.
    const MCSItemCollection *itemCollection() const { return m_itemCollection.get(); }
    // Never read from JSON; set by code.
    bool pdfConvertible() const { return m_pdfConvertible; }
    MCSItem withPdfConvertible(bool pdfConvertible) const;

    // The name without one leading ".".
    std::optional<QString> displayName() const;
    bool isFolder() const;
    bool isSharedFolder() const;
    // 0 (the user's home) without volumes, else the first volume's type.
    qint64 volumeType() const;

    std::optional<QString> localVolumePathForFullPath(bool fullPath) const;
    std::optional<QString> localVolumePathForFullPath(bool fullPath, const std::optional<MCSUser> &me) const;
    std::optional<QString> localVolumePath() const;
    std::optional<QString> localVolumePath(const std::optional<MCSUser> &me) const;
    std::optional<QString> localFullPath() const;
    std::optional<QString> localFullPath(const std::optional<MCSUser> &me) const;
    MCSVolume volumeForSearchResult() const;
    MCSVolume volumeForSearchResult(const std::optional<MCSUser> &me) const;
    std::optional<QString> parentFolderPath() const;
    std::optional<QString> parentFolderPath(const std::optional<MCSUser> &me) const;
    // The size as a file-style byte count ("1.5 MB"); absent for folders and unknown sizes.
    std::optional<QString> byteCountString() const;
    // The user's permissions on the item, from its own data: the home-folder permissions for an
    // item of the home folder (its path collection names no project as second element), else
    // the permissions of the item's first project (none of them without one).
    MCSVolumePermissions permissions() const;

    std::optional<MCSItemPropertyValue> propertyValueWithPropertyID(const std::optional<MCSNumber> &propertyID) const;
    bool isEqualToPropertyValueRequestParameter(const MCSPropertyValueRequestParameter &request) const;
    bool isEqualToProperties(const std::vector<MCSPropertyValueRequestParameter> &requests) const;
    // The same words as the item's tags, each as often, in any order.
    bool isEqualToTagStrings(const QStringList &tagStrings) const;

    QString description() const;

    // Same identifier, volume count, date, name and type, and for files the same size. An item
    // lacking any of these equals nothing, not even itself.
    friend bool operator==(const MCSItem &a, const MCSItem &b);

private:
    std::optional<QString> m_identifier;
    std::optional<QString> m_type;
    bool m_home = false;
    std::optional<QString> m_name;
    std::optional<MCSNumber> m_size;
    bool m_inShares = false;
    bool m_shared = false;
    bool m_streamable = false;
    bool m_streamableAudio = false;
    bool m_pdfViewable = false;
    std::optional<QDateTime> m_modifiedAt;
    std::optional<MCSParentItem> m_parent;
    std::vector<MCSPath> m_pathCollection;
    std::vector<MCSVolume> m_volumes;
    std::vector<MCSComment> m_comments;
    std::vector<MCSItemTag> m_tags;
    std::vector<MCSItemPropertyType> m_propertyTypes;
    std::vector<MCSItemPropertyValue> m_propertyValues;
    std::optional<MCSItemUploader> m_uploader;
    std::optional<MCSItemExtra> m_extra;
    // Immutable, so copies may share it.
    std::shared_ptr<const MCSItemCollection> m_itemCollection;
    bool m_pdfConvertible = false;
};

// How a byte count is written besides its units.
struct ByteCountStyle
{
    // Zero as "Zero KB" (otherwise "0 bytes").
    bool allowsNonnumericFormatting = true;
    // Every fraction digit of the unit written, also trailing zeros ("1.0 MB", "2.50 GB").
    bool zeroPadsFractionDigits = false;
};

// File-style byte count text (decimal units): "Zero KB", "1 byte", "999 bytes", "12 KB",
// "1.5 MB", "2.25 GB".
QString byteCountFileStyle(qint64 bytes, ByteCountStyle style = {});
