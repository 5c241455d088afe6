#pragma once

#include "core/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ferrow {

// The commands of the file-manager extension's context menu, as the "selection" message
// carries them.
enum class MCSFinderExtensionCommand : uint {
    QuerySettings = 1,
    ItemMail = 2,
    ShareLink = 3,
    CopyToCloud = 4,
    ViewOnWeb = 5,
    Comment = 6,
    DirectItemMail = 7,
    Metadata = 8,
    VortaUpload = 9,
    Download = 10,
    Upload = 11,
};
// "QuerySettings", "ItemMail", …; none for a number that is no command.
std::optional<QString> MCSFinderExtensionCommandName(quint64 command);

// What FerrowOSX and its file-manager extension say to each other: the channel they open, the
// identifiers of their messages, the two flags of the group's shared defaults and the form of
// each message. Both programs link this, so the two ends cannot disagree.
namespace FinderSyncChannel {

inline const QString ApplicationGroup = QStringLiteral("group.com.brindlecove.FerrowOSX");
inline const QString Directory = QStringLiteral("wormhole");

// Extension to FerrowOSX: {"command": number, "paths": [path, …]}.
inline const QString Selection = QStringLiteral("selection");
// FerrowOSX to the extension: {"urls": [file URL of each mounted service volume]}.
inline const QString Target = QStringLiteral("target");
// FerrowOSX to the extension: the signed-in user's MCSFinderSyncSettings.
inline const QString Settings = QStringLiteral("settings");
// FerrowOSX to the extension: true, once the program is up after a start by URL.
inline const QString AppLaunched = QStringLiteral("appLaunched");

// The defaults suite of the group (UserDefaults::suite) and its two flags, which the extension
// reads while FerrowOSX is not running.
inline const QString DefaultsSuite = ApplicationGroup;
inline const QString IsVORTAEnabledKey = QStringLiteral("IsVORTAEnabled");
inline const QString IsUploadEnabledKey = QStringLiteral("IsUploadEnabled");

struct FinderSelection
{
    quint64 command = 0;
    QStringList paths;
};
QJsonObject selectionMessage(quint64 command, const QStringList &paths);
// A "selection" message as FerrowOSX accepts it: an object whose "command" is a whole number
// from 0 up and whose "paths" is a non-empty array of texts. Anything else gives the reason it
// is refused. The command number itself is not checked here.
Result<FinderSelection, QString> decodeSelection(const QJsonValue &message);

QJsonObject targetMessage(const QList<QUrl> &volumeURLs);
// The file URLs of a "target" message; URLs that are not absolute file URLs are left out.
// None when the message is not a "target" message at all.
std::optional<QList<QUrl>> decodeTarget(const QJsonValue &message);

} // namespace FinderSyncChannel

} // namespace ferrow
