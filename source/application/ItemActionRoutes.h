#pragma once

#include "application/AppServices.h"
#include "support/ItemTarget.h"
#include "support/ui/WindowController.h"

#include "core/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MCSItem;
class MCSUser;

namespace ferrow {

class Alert;

// The item-action windows the menus and the file manager open on items: item mail, share link,
// comment, metadata or tag, direct item mail and video streaming; and the web page of an item's
// folder. Each route checks its gate, maps the paths to their service items and keeps the
// window's controller in its slot until the window closes: one comment window per item, one
// window of each other kind.
//
// Main thread only. The application delegate owns it and answers for what lies outside the
// windows (the steps, the sign-in gate, alerts).
class ItemActionRoutes : public QObject
{
    Q_OBJECT
public:
    // What the routes ask of the application delegate.
    struct Hooks
    {
        // Records a step of a route (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // A stored login and an authenticated SDK client.
        std::function<bool()> isSignedIn;
        // Shows the sign-in window for the environment's host, when there is an environment.
        std::function<void()> gateFailure;
        // Runs the alert application-modal; the handler gets the button pressed.
        std::function<void(const Alert &alert, AlertPresenter::Handler handler)> runAlert;
    };

    ItemActionRoutes(const AppServices &services, Hooks hooks, QObject *parent = nullptr);
    ~ItemActionRoutes() override;

    // Item mail maps every path to its service item first and refuses the window, naming the
    // path, when one is not on the service.
    void showItemMailWindow(const QStringList &paths);
    void showItemMailWindowForTargets(const ItemTargets &targets);
    void showDirectItemMailWindow(const QStringList &paths);
    void showShareLinkWindow(const QStringList &paths);
    void showShareLinkWindowForTargets(const ItemTargets &targets);
    void showCommentWindow(const QString &path);
    // The comment window of an item the route already knows at the service (a search result).
    void showCommentWindowForTarget(const ItemTarget &target);
    void showMetadataWindow(const QString &path);
    void showMetadataWindowForTarget(const ItemTarget &target);
    // The video of a service item, streamed in its own window.
    void showVideoStreamingWindow(const MCSItem &item);
    // Opens the web page of the item's folder.
    void openOnWeb(const QString &path);
    // Opens the web page of the service's folder with that identifier ("0": the personal folder).
    void openOnWebForFolder(const QString &folderIdentifier);

    ItemMailController *itemMailWindowController() const { return m_itemMailWindowController; }
    QList<QPointer<ItemActionController>> commentWindowControllers() const { return m_commentWindowControllers; }
    ItemActionController *metadataWindowController() const { return m_metadataWindowController; }
    ItemActionController *tagWindowController() const { return m_tagWindowController; }
    ItemActionController *directItemMailWindowController() const { return m_directItemMailWindowController; }
    ItemActionController *shareLinkWindowController() const { return m_shareLinkWindowController; }
    ItemActionController *videoStreamingWindowController() const { return m_videoStreamingWindowController; }

private:
    // The item-action windows want the signed-in user's record; without one the sign-in window
    // shows instead.
    bool passesSignedInUserGate(const char *route);
    void presentAlert(const Alert &alert);
    void runAlert(const Alert &alert, AlertPresenter::Handler handler);
    // Brings the open item mail window to the front; false when none is open.
    bool bringItemMailWindowToFront();
    void openItemMailWindow(const ItemTargets &targets);
    // The items of the paths, or none after an alert naming the first path not on the service.
    std::optional<ItemTargets> itemTargets(const QStringList &paths, const MCSUser &me, const QString &route);
    void openShareLinkWindow(const ItemTargets &targets);
    // The end of an item-action route whose window this build does not have.
    void itemWindowNotBuilt(const QString &route);
    // The route's new window from `maker`; none (logged) when the build has no such window.
    ItemActionController *makeItemWindow(const std::function<ItemActionController *()> &maker, const QString &route);
    // Keeps the controller in its slot until its window closes.
    void adoptItemWindow(QPointer<ItemActionController> &field, ItemActionController *controller, const QString &willCloseStep);
    bool bringItemWindowToFront(const QPointer<ItemActionController> &field, const QString &route);
    // Runs the window application-modal once the route has returned.
    void startModal(ItemActionController *controller);
    // The items' file URLs and service paths (relativePaths) on a new item mail or share link window.
    void setItemPaths(ItemActionController &controller, const ItemTargets &targets) const;
    // The service paths of local items for the item-action windows: a folder maps as itself,
    // a file as its folder's service path and its name; paths that map to nothing are left out.
    QStringList relativePaths(const QStringList &localPaths, const MCSUser &user) const;
    // Whether the path lies in the volume of the user's personal folder.
    bool isInPersonalFolder(const QString &path, const MCSUser &me) const;
    // The metadata or tag window for the item at `path`; refused when it is not on the service.
    void openMetadataWindow(const std::optional<ItemTarget> &target, const QString &path, const MCSUser &me);
    void openCommentWindow(const QString &path, const std::optional<ItemTarget> &known);

    const AppServices &m_services;
    Hooks m_hooks;
    QPointer<ItemMailController> m_itemMailWindowController;
    QList<QPointer<ItemActionController>> m_commentWindowControllers;
    QPointer<ItemActionController> m_metadataWindowController;
    QPointer<ItemActionController> m_tagWindowController;
    QPointer<ItemActionController> m_directItemMailWindowController;
    QPointer<ItemActionController> m_shareLinkWindowController;
    QPointer<ItemActionController> m_videoStreamingWindowController;
    std::vector<std::unique_ptr<Timer>> m_modalStartTimers;
};

} // namespace ferrow
