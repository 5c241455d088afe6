/*
 * Creates the window commands once and decides at every opening which of them show. The refresh
 * first falls back to the default State, then sets the texts and, when the users manager has a
 * current enterprise, applies the State worked out from its storage type. The items for the
 * program's windows call the routes, while the general commands act directly on the key window or
 * on all top-level windows.
 */
#include "application/menu/WindowMenu.h"

#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "core/Log.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

FERROW_LOG_TAG("WindowMenu");

namespace ferrow {

// Without an enterprise, or with any storage type but block, the defaults of State stand:
// downloads and sendingItemMail show, main and search do not. Block storage turns all of that
// round, except that search also needs a signed-in user; an empty `signedIn` counts as signed out.
WindowMenu::State WindowMenu::state(const std::optional<MCSEnterprise> &enterprise,
                                    const std::function<bool()> &signedIn)
{
    State s;
    if (!enterprise || enterprise->storageType() != MCSStorageTypeBlock)
        return s;
    s.downloadsVisible = false;
    s.sendingItemMailVisible = false;
    s.mainVisible = true;
    s.searchVisible = signedIn && signedIn();
    return s;
}

WindowMenu::WindowMenu(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
    , m_menu(std::make_unique<QMenu>())
{
    QMenu *m = m_menu.get();
    minimize = menu::addItem(m, QString(), [] {
        if (QWidget *window = menu::keyWindow())
            window->showMinimized();
    });
    // Works as a toggle: a maximized window returns to its normal size, any other is maximized.
    zoom = menu::addItem(m, QString(), [] {
        if (QWidget *window = menu::keyWindow())
            window->isMaximized() ? window->showNormal() : window->showMaximized();
    });
    m->addSeparator();
    sendingItemMail = menu::addItem(m, QString(), [this] {
        TLOG_INFO(QStringLiteral("openDeliveringDirectFile"));
        menu::routes(m_routes).showDeliveringDirectFileWindow();
    });
    main = menu::addItem(m, QString(), [this] {
        TLOG_INFO(QStringLiteral("openMainWindowAction"));
        menu::routes(m_routes).showProjectsWindow();
    });
    search = menu::addItem(m, QString(), [this] {
        TLOG_INFO(QStringLiteral("openSearchWindowAction"));
        menu::routes(m_routes).showSearchWindow();
    });
    downloads = menu::addItem(m, QString(), [this] {
        TLOG_INFO(QStringLiteral("openDownloadListWindowAction"));
        menu::routes(m_routes).showDownloadListWindow();
    });
    uploads = menu::addItem(m, QString(), [this] {
        TLOG_INFO(QStringLiteral("openUploadListWindowAction"));
        menu::routes(m_routes).showUploadListWindow();
    });
    m->addSeparator();
    bringAllToFront = menu::addItem(m, QString(), [] {
        // topLevelWidgets also lists hidden windows and menus, since an open QMenu is a top-level
        // widget itself; both are passed over. raise() changes the stacking order only and does
        // not choose the active window.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !qobject_cast<QMenu *>(window))
                window->raise();
        }
    });
    connect(m, &QMenu::aboutToShow, this, &WindowMenu::menuWillOpen);
    // Replaces the empty texts at once, so the menu is complete before it first opens.
    menuWillOpen();
}

WindowMenu::~WindowMenu() = default;

void WindowMenu::menuWillOpen()
{
    // The reset has to come first because configureMenu returns early without an enterprise.
    // Otherwise, after a block-storage enterprise is gone, main would stay visible and downloads
    // hidden.
    apply(State());
    configureMenu();
}

// Called on its own without a current enterprise, this renews the texts but keeps the visibility
// of the last apply.
void WindowMenu::configureMenu()
{
    minimize->setText(L10n::menuWindowMinimize());
    zoom->setText(L10n::menuWindowZoom());
    sendingItemMail->setText(L10n::menuWindowSendingItemMail());
    main->setText(L10n::menuWindowMain());
    search->setText(L10n::menuWindowSearch());
    bringAllToFront->setText(L10n::menuWindowBringAllToFront());
    downloads->setText(L10n::menuWindowDownloads());
    uploads->setText(L10n::menuWindowUploads());

    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (!enterprise) {
        LOG_ERROR(QStringLiteral("configureMenu(_:) Could not get enterprise"));
        return;
    }
    LOG_INFO(QStringLiteral("configureMenu(_:) storageType: ") + enterprise->storageType());
    // The lambda is called, if at all, before state() returns, so capturing `this` is no lifetime
    // concern; missing routes count as signed out.
    apply(state(enterprise, [this] { return m_routes && m_routes->isSignedIn(); }));
}

// Sets only the four actions that depend on the storage type; the others keep the visibility they
// were created with.
void WindowMenu::apply(const State &s)
{
    downloads->setVisible(s.downloadsVisible);
    sendingItemMail->setVisible(s.sendingItemMailVisible);
    main->setVisible(s.mainVisible);
    search->setVisible(s.searchVisible);
}

} // namespace ferrow
