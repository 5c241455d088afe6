#pragma once

#include "model/MCSEvent.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ferrow {

// What a recent event's row shows besides its sentence: the project, the time and which
// picture, worked out without widgets. The row shows the event's item, or its destination when
// the item came from a place the user cannot see (a copy or move into sight).
class RecentEventRowContent
{
public:
    // The picture of the row before any thumbnail arrives.
    enum class Picture {
        typeIconOnly,  // the "file" or "folder" icon, no thumbnail (no action identifier or item id)
        folder,        // folders get no thumbnail
        file,          // the "file" icon until the thumbnail is there
    };

    explicit RecentEventRowContent(MCSEvent event);

    const MCSEvent &event() const { return m_event; }
    // The item's project name, or the home label for an item of the home folder.
    QString projectName() const;
    // "yyyy/M/d HH:mm" in local time; empty for an event without a time.
    QString dateText() const;
    Picture picture() const;
    // "folder" or "file".
    QString typeIconName() const;
    // The target item's identifier, when it has one.
    std::optional<QString> itemID() const;
    // "thumb_" and the MD5 of the item identifier; none without an identifier.
    std::optional<QString> thumbnailCacheKey() const;

    // 50 × 50 at pixel ratio 2, JPEG.
    static QJsonObject thumbnailParameters();

private:
    std::optional<MCSEventItem> item() const;

    MCSEvent m_event;
};

} // namespace ferrow
