#pragma once

#include "model/MCSEnterprise.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace ferrow {

class AppRoutes;

// The window menu: the program's own windows by the enterprise's storage type (block storage
// has the projects and search windows, object storage the transfer lists and the delivery
// progress), and the usual window commands.
class WindowMenu : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        bool downloadsVisible = true;
        bool sendingItemMailVisible = true;
        bool mainVisible = false;
        bool searchVisible = false;
    };
    // `signedIn` is asked only for a block-storage enterprise.
    static State state(const std::optional<MCSEnterprise> &enterprise, const std::function<bool()> &signedIn);

    explicit WindowMenu(AppRoutes *routes, QObject *parent = nullptr);
    ~WindowMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    void menuWillOpen();
    void configureMenu();

    QAction *minimize = nullptr;
    QAction *zoom = nullptr;
    QAction *sendingItemMail = nullptr;
    QAction *main = nullptr;
    QAction *search = nullptr;
    QAction *bringAllToFront = nullptr;
    QAction *downloads = nullptr;
    QAction *uploads = nullptr;

private:
    void apply(const State &state);

    AppRoutes *m_routes;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace ferrow
