#pragma once

#include "browsing/project/VolumeUsersModel.h"

#include "model/MCSComment.h"

#include <QString>
#include <QTimeZone>

#include <optional>

class MCSUsersManager;

namespace ferrow {

// What one comment row shows.
struct CommentCellContent
{
    // The author's name (the login when there is none), with the honorific when that is on.
    QString name;
    // The message as plain text, never read as markup.
    QString message;
    // "yyyy/MM/dd" and "HH:mm" of the writing, in the local zone; empty without a date.
    QString date;
    QString time;
    bool isReply = false;
    // The author's picture: the group's icon or the user's avatar, from the enterprise's user
    // list. None for an author the list does not know: the row shows the placeholder.
    std::optional<VolumeUserCell> picture;

    QString pictureKey() const { return picture ? picture->pictureKey() : QString(); }

    static CommentCellContent make(const MCSComment &comment, bool showGroupIcon, bool showHonorific,
                                   const MCSUsersManager &users, const QTimeZone &zone = QTimeZone::systemTimeZone());
};

} // namespace ferrow
