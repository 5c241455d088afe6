#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

// A large-file transfer link: "ferrow+vorta://<login>@<host>/<files|folders>/<id>?action=…".
// Path components after the identifier are ignored; the first "action" query item decides.
struct VORTAURL
{
    static const QString scheme; // "ferrow+vorta"

    enum class ItemType { file, folder };
    enum class ActionType { download, upload };

    QUrl url;
    ItemType itemType = ItemType::file;
    QString itemID;
    ActionType actionType = ActionType::download;

    // The link's parts; none (after an error line) when one is missing or not one of the known
    // values, compared exactly.
    static std::optional<VORTAURL> parse(const QUrl &url);

    static std::optional<QString> getItemID(const QUrl &url);
    static std::optional<ItemType> getItemType(const QUrl &url);
    static std::optional<ActionType> getActionType(const QUrl &url);

    // "files" or "folders", compared exactly; none for any other text.
    static std::optional<ItemType> itemTypeFrom(const QString &rawValue);
    static QString rawValue(ItemType type);
    // "download" or "upload", compared exactly; none for any other text.
    static std::optional<ActionType> actionTypeFrom(const QString &rawValue);
    static QString rawValue(ActionType type);

    // "VORTAURL(url: …, itemType: files, itemID: …, actionType: upload)"
    QString description() const;
};

} // namespace ferrow
