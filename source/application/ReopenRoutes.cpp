// A start without links (the desktop's "reopen").

#include "ReopenRoutes.h"

#include "support/AppRoutes.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"

#include <QPointer>

// The reopen logs as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

ReopenRoutes::ReopenRoutes(const AppServices &services, AppRoutes &routes, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_routes(routes)
    , m_hooks(std::move(hooks))
{
}

ReopenRoutes::~ReopenRoutes() = default;

bool ReopenRoutes::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    Q_UNUSED(hasVisibleWindows)
    // A new start brings the program forward, as activating it brings its menu bar to the
    // front: its menus (sign-out, preferences, the account) come in their small window, tray
    // or not. A tray's menu is there only for whoever finds the icon.
    const auto showMenuWindow = [this](std::function<void()> onTop) {
        m_hooks.step(QStringLiteral("reopen: menu window"));
        m_services.menus->showMenuWindow(std::move(onTop));
    };
    // What comes above the menu window waits until it shows: a window manager activates a
    // window it maps, after this. The delegate's children go with it, so this guards both.
    QPointer<ReopenRoutes> self(this);
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (!enterprise || enterprise->storageType().isEmpty()) {
        LOG_ERROR(QStringLiteral("AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) Could not get enterprise"));
        // A new start is how a closed sign-in window comes back on this desktop.
        showMenuWindow([self] {
            if (self && !self->m_routes.isSignedIn()) {
                self->m_hooks.step(QStringLiteral("reopen: sign in"));
                self->m_hooks.gateFailure();
            }
        });
        return false;
    }
    LOG_INFO(QStringLiteral("AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) storageType: ") + enterprise->storageType());
    m_hooks.step(QStringLiteral("reopen: ") + enterprise->storageType());
    // A block-storage user gets the projects window on top of it.
    if (enterprise->storageType() == MCSStorageTypeBlock) {
        showMenuWindow([self] {
            if (self)
                self->m_routes.showProjectsWindow();
        });
    } else {
        showMenuWindow({});
    }
    return false;
}

} // namespace ferrow
