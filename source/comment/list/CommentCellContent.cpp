/*
 * Turns one comment into the strings and picture request its row displays. Text and name come from
 * the comment, while the picture comes from the user list, looked up by the author's identifier.
 * Whatever is absent leaves its field empty, so the result can be shown without further checks.
 */
#include "comment/list/CommentCellContent.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include <QLocale>

namespace ferrow {

CommentCellContent CommentCellContent::make(const MCSComment &comment, bool showGroupIcon, bool showHonorific,
                                            const MCSUsersManager &users, const QTimeZone &zone)
{
    CommentCellContent content;
    content.isReply = comment.isChild();
    content.message = comment.message().value_or(QString());
    if (const auto &author = comment.user()) {
        // The login stands in only when the name is absent. The honorific is appended after that
        // choice, so it follows a login too.
        content.name = author->name().value_or(author->login().value_or(QString()));
        if (showHonorific)
            content.name += QLatin1Char(' ') + L10n::projectLabelHonorific();
        // The picture is filled from the list's record rather than the comment's author, which may
        // differ.
        if (const auto known = users.userWithID(author->identifier())) {
            VolumeUserCell picture;
            picture.userID = longLongValue(known->identifier());
            picture.userName = known->name().value_or(QString());
            picture.login = known->login().value_or(QString());
            if (known->groupID())
                picture.groupID = known->groupID()->toLongLong();
            picture.showGroupIcon = showGroupIcon;
            content.picture = picture;
        }
    }
    if (const auto &created = comment.createdAt(); created && created->isValid()) {
        // Fixed patterns in the POSIX locale: the same digits whatever the user's language.
        const QDateTime local = created->toTimeZone(zone);
        content.date = QLocale::c().toString(local, QStringLiteral("yyyy/MM/dd"));
        content.time = QLocale::c().toString(local, QStringLiteral("HH:mm"));
    }
    return content;
}

} // namespace ferrow
