#pragma once

#include "model/MCSVolume.h"

#include <QObject>

#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace ferrow {

class AppRoutes;

// The project menu: the recently opened projects (rebuilt from the volume history on every
// opening, with the item that clears the history), the projects filter and close. The whole
// menu stays hidden until a signed-in user's projects window opens.
class ProjectMenu : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        bool openRecentEnabled = false;
        // The history, newest first; the submenu lists these, then a separator and the clear
        // item, or only the clear item, disabled, when there are none.
        std::vector<MCSVolume> recentVolumes;
        bool clearEnabled = false;
    };
    static State state(bool signedIn, const std::vector<MCSVolume> &history);

    explicit ProjectMenu(AppRoutes *routes, QObject *parent = nullptr);
    ~ProjectMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    QMenu *recentMenu() const { return m_recentMenu.get(); }

    void menuWillOpen();
    void openProjectAction(const MCSVolume &volume);
    void clearMenuAction();

    QAction *openRecent = nullptr;
    QAction *openQuickly = nullptr;
    QAction *filterProject = nullptr;
    QAction *close = nullptr;

private:
    void rebuildRecentMenu(const State &state);

    AppRoutes *m_routes;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QMenu> m_recentMenu;
};

} // namespace ferrow
