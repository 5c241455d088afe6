#pragma once

#include "model/MCSVolume.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QAction;
class QMenu;

namespace ferrow {

class AppRoutes;

// The menu of the program's tray icon (the dock menu of the original program), built anew on
// every request from the enterprise's storage type: block storage offers the recently opened
// projects and search; other storage the download chooser, except for enterprises of type 1,
// which get nothing.
class DockMenuController : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        enum class Kind { Header, Project, Separator, Search, Download };
        Kind kind;
        QString title;
        std::optional<MCSVolume> volume; // Project only
    };
    using Entries = std::vector<Entry>;

    explicit DockMenuController(AppRoutes *routes, QObject *parent = nullptr);

    // The entries of the current state; none when no enterprise is known.
    std::optional<Entries> entries();
    // A new menu titled "Dock" holding the entries (the caller owns it); none when no
    // enterprise is known.
    QMenu *dockMenu();
    // Adds the entries' items to `menu`; each item is a child of `menu`. Answers the items.
    QList<QAction *> addItems(QMenu *menu, const Entries &entries);

    std::optional<Entries> constructProjectMenuItems();
    std::optional<Entries> constructSearchMenuItem();
    std::optional<Entries> constructDownloadMenuItems();

    void openProjectAction(const MCSVolume &volume);
    void searchAction();
    void downloadAction();

private:
    bool isAuthorized() const;

    AppRoutes *m_routes;
};

} // namespace ferrow
