/*
 * Builds the selection and target messages as JSON objects and reads them back, checking types
 * before a value is used. Encoder and decoder share the key constants, so both ends change
 * together. decodeSelection() refuses the whole message at the first wrong part, while
 * decodeTarget() skips single bad entries and may return an empty list.
 */
#include "wormhole/FinderSyncChannel.h"

#include <QJsonArray>

#include <cmath>

namespace ferrow {

std::optional<QString> MCSFinderExtensionCommandName(quint64 command)
{
    // The order must follow MCSFinderExtensionCommand, which starts at 1: command 1 reads
    // names[0], command 11 reads names[10]. Zero is turned away before the subtraction, which
    // would wrap around.
    static const char *const names[] = {"QuerySettings", "ItemMail",     "ShareLink",  "CopyToCloud",
                                        "ViewOnWeb",     "Comment",      "DirectItemMail", "Metadata",
                                        "VortaUpload",   "Download",     "Upload"};
    if (command < 1 || command > std::size(names))
        return std::nullopt;
    return QString::fromLatin1(names[command - 1]);
}

namespace FinderSyncChannel {

namespace {
const QString CommandKey = QStringLiteral("command");
const QString PathsKey = QStringLiteral("paths");
const QString URLsKey = QStringLiteral("urls");
} // namespace

QJsonObject selectionMessage(quint64 command, const QStringList &paths)
{
    // QJsonValue has no constructor for unsigned 64-bit numbers, hence the signed cast.
    return QJsonObject{{CommandKey, qint64(command)}, {PathsKey, QJsonArray::fromStringList(paths)}};
}

Result<FinderSelection, QString> decodeSelection(const QJsonValue &message)
{
    if (!message.isObject())
        return QStringLiteral("not a dictionary");
    const QJsonObject object = message.toObject();
    const QJsonValue command = object.value(CommandKey);
    if (!command.isDouble())
        return QStringLiteral("\"command\" is not a number");
    const double number = command.toDouble();
    // JSON numbers arrive as doubles: only whole numbers that a double holds exactly count.
    if (!std::isfinite(number) || number < 0 || number != std::floor(number) || number > 9007199254740992.0)
        return QStringLiteral("\"command\" is not an unsigned integer");
    const QJsonValue paths = object.value(PathsKey);
    if (!paths.isArray())
        return QStringLiteral("\"paths\" is not an array");
    FinderSelection selection;
    // This cast must stay behind the checks above, since converting a negative or non-finite
    // double to an unsigned integer is undefined.
    selection.command = quint64(number);
    for (const QJsonValue &path : paths.toArray()) {
        if (!path.isString())
            return QStringLiteral("\"paths\" holds something other than text");
        selection.paths.append(path.toString());
    }
    if (selection.paths.isEmpty())
        return QStringLiteral("\"paths\" is empty");
    return selection;
}

QJsonObject targetMessage(const QList<QUrl> &volumeURLs)
{
    QJsonArray urls;
    // Percent-encoding lets a name with a space pass the strict parsing in decodeTarget().
    for (const QUrl &url : volumeURLs)
        urls.append(QString::fromUtf8(url.toEncoded()));
    return QJsonObject{{URLsKey, urls}};
}

std::optional<QList<QUrl>> decodeTarget(const QJsonValue &message)
{
    // toObject() gives an empty object for any other type, so this lookup may precede the
    // isObject() test.
    const QJsonValue urls = message.toObject().value(URLsKey);
    if (!message.isObject() || !urls.isArray())
        return std::nullopt;
    QList<QUrl> result;
    for (const QJsonValue &value : urls.toArray()) {
        // An entry that is not text becomes an empty URL, which is invalid and is dropped below.
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && url.toLocalFile().startsWith(QLatin1Char('/')))
            result.append(url);
    }
    return result;
}

} // namespace FinderSyncChannel

} // namespace ferrow
