/*
 * Opens the windows that act on service items (mail, share link, comment, metadata or tag, video)
 * and the web page of an item's folder. The usual path of a route is to bring an open window
 * forward, check that a user is signed in, map the paths to items, have a maker build the
 * controller and hand it the items. Controllers become children of this object and are remembered
 * until their window closes. Steps, alerts and sign-in go to the delegate through the hooks.
 * Comment and video windows show at once; the others start modal after a short delay.
 */
#include "ItemActionRoutes.h"

#include "support/UserNotificationSender.h"
#include "support/UserPage.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "ui/Alert.h"

#include <QFileInfo>

// The routes log as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

ItemActionRoutes::ItemActionRoutes(const AppServices &services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
}

ItemActionRoutes::~ItemActionRoutes() = default;

// For notices whose answer does not matter: the handler that goes along is empty.
void ItemActionRoutes::presentAlert(const Alert &alert)
{
    runAlert(alert, {});
}

void ItemActionRoutes::runAlert(const Alert &alert, AlertPresenter::Handler handler)
{
    m_hooks.runAlert(alert, std::move(handler));
}

// Routes that read *me() do so only after this gate has passed, since without a user the optional
// is empty. On false the gate-failure hook has already run, and the route just returns. `route`
// serves the log alone.
bool ItemActionRoutes::passesSignedInUserGate(const char *route)
{
    if (MCSUsersManager::sharedManager()->me())
        return true;
    // A file-manager menu left over from a signed-out session, or a command before the user's
    // record has come: the way forward is signing in, not a stop.
    TLOG_INFO(QStringLiteral("%1: no signed-in user").arg(QLatin1String(route)));
    m_hooks.gateFailure();
    return false;
}

// Reached when the maker of a window is empty. The step is the one an opened window records, so it
// tells that the route passed its gates, not that a window shows.
void ItemActionRoutes::itemWindowNotBuilt(const QString &route)
{
    m_hooks.step(route);
    TLOG_DEBUG(QStringLiteral("%1: the window is not built yet").arg(route));
}

void ItemActionRoutes::showItemMailWindow(const QStringList &paths)
{
    TLOG_INFO(QStringLiteral("showItemMailWindow"));
    // An open mail window wins: the new paths are not even mapped, and the window keeps the items
    // it was made with.
    if (bringItemMailWindowToFront())
        return;
    if (!passesSignedInUserGate("showItemMailWindow"))
        return;
    const MCSUser me = *MCSUsersManager::sharedManager()->me();
    if (const std::optional<ItemTargets> targets = itemTargets(paths, me, QStringLiteral("showItemMailWindow")))
        openItemMailWindow(*targets);
}

// Maps all paths or none: the first path without an item ends the loop with an alert and a step,
// and the items found before it are dropped. Empty `paths` give an empty list rather than none,
// which the open methods log and ignore. Without a path mapper every path counts as not found.
std::optional<ItemTargets> ItemActionRoutes::itemTargets(const QStringList &paths, const MCSUser &me, const QString &route)
{
    ItemTargets targets;
    for (const QString &path : paths) {
        const std::optional<ItemTarget> target = m_services.itemPaths ? m_services.itemPaths->target(path, me) : std::nullopt;
        if (!target) {
            // Acting on the other items alone would act on something else than the user chose.
            TLOG_ERROR(QStringLiteral("%1: no item of the service at %2").arg(route, path));
            presentAlert(Alert::standardAlertMessage(L10n::itemMailAlertNotOnService(path), AlertStyle::Informational));
            m_hooks.step(route + QStringLiteral(": not on the service"));
            return std::nullopt;
        }
        targets.append(*target);
    }
    return targets;
}

// For callers that already hold the items: nothing is mapped, but the open window and the sign-in
// are checked as in showItemMailWindow().
void ItemActionRoutes::showItemMailWindowForTargets(const ItemTargets &targets)
{
    TLOG_INFO(QStringLiteral("showItemMailWindowForTargets"));
    if (bringItemMailWindowToFront())
        return;
    if (passesSignedInUserGate("showItemMailWindow"))
        openItemMailWindow(targets);
}

// A remembered controller is not enough, its window must be loaded too; otherwise false lets the
// route go on and make a new one.
bool ItemActionRoutes::bringItemMailWindowToFront()
{
    if (!m_itemMailWindowController || !m_itemMailWindowController->isWindowLoaded())
        return false;
    m_hooks.step(QStringLiteral("showItemMailWindow: to the front"));
    m_itemMailWindowController->showWindow();
    return true;
}

void ItemActionRoutes::openItemMailWindow(const ItemTargets &targets)
{
    if (targets.isEmpty()) {
        TLOG_INFO(QStringLiteral("showItemMailWindow: no items"));
        return;
    }
    if (!m_services.windows.itemMail) {
        itemWindowNotBuilt(QStringLiteral("showItemMailWindow"));
        return;
    }
    ItemMailController *controller = m_services.windows.itemMail(targets);
    // A controller without a window cannot be shown and has not been given to this object yet, so
    // it is deleted on the spot. Deleting null does nothing, which lets both failures share the
    // branch.
    if (!controller || !controller->window()) {
        TLOG_ERROR(QStringLiteral("itemMailWindowController.window is nil."));
        delete controller;
        return;
    }
    controller->setParent(this);
    setItemPaths(*controller, targets);
    m_itemMailWindowController = controller;
    // The slot empties when the window closes, so the next route opens a new window; the
    // controller itself stays until a post on its way has been answered.
    connect(controller, &WindowController::windowWillClose, this, [this](WindowController *closing) {
        // The controller can outlive its window, so the slot is cleared only while it still holds
        // the one that closes; a newer mail window in it stays untouched.
        if (m_itemMailWindowController == closing) {
            m_itemMailWindowController = nullptr;
            m_hooks.step(QStringLiteral("itemMailWindowControllerWillClose"));
        }
    });
    // Deletion hangs on `finished`, not on the closing of the window: a controller deleted on
    // closing could no longer deliver the two results connected below.
    connect(controller, &ItemMailController::finished, controller, &QObject::deleteLater);
    // Only a positive mail ID goes into the notice; 0 or a negative number is passed on as none.
    connect(controller, &ItemMailController::didSendItemMail, this, [this](qint64 itemMailID) {
        m_hooks.step(QStringLiteral("itemMailWindowControllerDidSuccessItemMail"));
        // The push channel's notice of the mail takes this one's place: one notice per mail.
        UserNotificationSender::shared().postItemMailNotice(L10n::itemMailNotifStartSending(), L10n::itemMailNotifNotifyAfterSending(),
                                                            itemMailID > 0 ? std::optional<qint64>(itemMailID) : std::nullopt);
    });
    connect(controller, &ItemMailController::didFailToSendItemMail, this, [this](const QString &message) {
        m_hooks.step(QStringLiteral("itemMailWindowControllerDidFailAfterClosing"));
        UserNotificationSender::shared().post(L10n::itemMailNotifSendFailed(), message);
    });
    m_hooks.step(QStringLiteral("showItemMailWindow"));
    startModal(controller);
}

// The URLs are set in any case, the relative paths only with a user and a path mapper.
// relativePaths() leaves out what it cannot map, so the second list can be shorter than the first
// and the two must not be paired by index.
void ItemActionRoutes::setItemPaths(ItemActionController &controller, const ItemTargets &targets) const
{
    QList<QUrl> urls;
    QStringList localPaths;
    for (const ItemTarget &target : targets) {
        urls.append(target.url);
        localPaths.append(target.url.toLocalFile());
    }
    controller.setUrls(urls);
    if (const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me(); me && m_services.itemPaths)
        controller.setRelativePaths(relativePaths(localPaths, *me));
}

namespace {
constexpr std::chrono::milliseconds ModalStartDelay{100};
} // namespace

void ItemActionRoutes::startModal(ItemActionController *controller)
{
    // The window runs application-modal a moment later, so the route (and the file manager's
    // message that started it) has returned first.
    QPointer<ItemActionController> target(controller);
    // A window closed in the meantime stays closed.
    auto closed = std::make_shared<bool>(false);
    // The controller may survive the closing of its window, and the guarded pointer would then
    // still be set; this flag, shared with the timer's callback, tells the two apart.
    connect(controller, &WindowController::windowWillClose, controller, [closed] { *closed = true; });
    // The list holds the timers, and those that have fired are swept out at the next start, so it
    // does not grow with every window opened. Pending ones must stay.
    std::erase_if(m_modalStartTimers, [](const std::unique_ptr<Timer> &timer) { return !timer->isActive(); });
    m_modalStartTimers.push_back(Clock::shared()->singleShot(ModalStartDelay, [this, target, closed] {
        // Covers a controller deleted meanwhile, one that has lost its window, and one whose
        // window was closed during the delay.
        if (!target || !target->window() || *closed)
            return;
        // Qt applies a changed modality only when a window is shown, so this must come before
        // showWindow().
        target->window()->setWindowModality(Qt::ApplicationModal);
        m_hooks.step(QStringLiteral("modal start"));
        target->showWindow();
    }));
}

// Gives the controller its parent, fills the slot and ties the controller's end to the closing of
// its window. The handler keeps the address of `field`, so `field` must be a member of this
// object; a local variable would be gone by the time the window closes.
void ItemActionRoutes::adoptItemWindow(QPointer<ItemActionController> &field, ItemActionController *controller,
                                  const QString &willCloseStep)
{
    controller->setParent(this);
    field = controller;
    QPointer<ItemActionController> *slot = &field;
    connect(controller, &WindowController::windowWillClose, this, [this, slot, willCloseStep](WindowController *closing) {
        // A later window may have taken the slot; only the controller it still holds empties it.
        if (*slot == closing)
            *slot = nullptr;
        m_hooks.step(willCloseStep);
        if (auto *item = qobject_cast<ItemActionController *>(closing)) {
            // dispose() runs at once, but deletion waits for the event loop, because the
            // controller is still emitting the signal that led here.
            item->dispose();
            item->deleteLater();
        }
    });
}

bool ItemActionRoutes::bringItemWindowToFront(const QPointer<ItemActionController> &field, const QString &route)
{
    if (!field || !field->isWindowLoaded())
        return false;
    m_hooks.step(route + QStringLiteral(": to the front"));
    field->showWindow();
    return true;
}

// Answers a controller that has a window, or null once the reason has been recorded or logged, so
// callers simply return on null. The controller is not adopted yet: the caller must still give it
// a parent and see to its deletion.
ItemActionController *ItemActionRoutes::makeItemWindow(const std::function<ItemActionController *()> &maker, const QString &route)
{
    if (!maker) {
        itemWindowNotBuilt(route);
        return nullptr;
    }
    ItemActionController *controller = maker();
    if (!controller || !controller->window()) {
        TLOG_ERROR(QStringLiteral("%1: the window could not be made").arg(route));
        delete controller;
        return nullptr;
    }
    return controller;
}

// True for the personal folder and whatever lies below it. With a cloudHome of "Home",
// "/Volumes/Home/a.txt" splits into Volumes, Home and a.txt and passes, while
// "/Volumes/Home2/a.txt" has Home2 in second place and does not. A missing or empty cloudHome, or
// a path without a model form, gives false. The path mapper must be set.
bool ItemActionRoutes::isInPersonalFolder(const QString &path, const MCSUser &me) const
{
    if (!me.cloudHome() || me.cloudHome()->isEmpty())
        return false;
    // The volume the path lies in decides, by its name: a project whose name merely begins
    // with the personal folder's is a project.
    const std::optional<QString> model = m_services.itemPaths->modelPath(path, me);
    if (!model)
        return false;
    const QStringList components = model->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components.size() >= 2 && components[0] == QLatin1String("Volumes") && components[1] == *me.cloudHome();
}

QStringList ItemActionRoutes::relativePaths(const QStringList &localPaths, const MCSUser &user) const
{
    QStringList mapped;
    for (const QString &path : localPaths) {
        // The file system is asked here, so a path that no longer exists counts as a file and is
        // mapped through its parent folder.
        const QFileInfo info(path);
        const bool isDirectory = info.isDir();
        const QString folder = isDirectory ? path : info.path();
        const std::optional<QString> remote = m_services.itemPaths->remotePath(folder, std::nullopt, user);
        // A path outside the user's volumes is left out without a message, so the result may hold
        // fewer entries than the input.
        if (!remote)
            continue;
        if (isDirectory) {
            mapped.append(*remote);
            continue;
        }
        // The personal folder's root maps to "/", which already ends in the separator: with a.txt
        // it gives "/a.txt", while a folder mapped to "/x" gives "/x/a.txt".
        const QString separator = remote->endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
        mapped.append(*remote + separator + info.fileName());
    }
    return mapped;
}

void ItemActionRoutes::showShareLinkWindow(const QStringList &paths)
{
    TLOG_INFO(QStringLiteral("showShareLinkWindow"));
    const QString route = QStringLiteral("showShareLinkWindow");
    // The order matters: once a window has come to the front, the || ends the test and the sign-in
    // gate with its hook does not run.
    if (bringItemWindowToFront(m_shareLinkWindowController, route) || !passesSignedInUserGate("showShareLinkWindow"))
        return;
    const MCSUser me = *MCSUsersManager::sharedManager()->me();
    if (const std::optional<ItemTargets> targets = itemTargets(paths, me, route))
        openShareLinkWindow(*targets);
}

void ItemActionRoutes::showShareLinkWindowForTargets(const ItemTargets &targets)
{
    TLOG_INFO(QStringLiteral("showShareLinkWindowForTargets"));
    if (bringItemWindowToFront(m_shareLinkWindowController, QStringLiteral("showShareLinkWindow"))
        || !passesSignedInUserGate("showShareLinkWindow"))
        return;
    openShareLinkWindow(targets);
}

void ItemActionRoutes::openShareLinkWindow(const ItemTargets &targets)
{
    const QString route = QStringLiteral("showShareLinkWindow");
    if (targets.isEmpty()) {
        TLOG_INFO(QStringLiteral("showShareLinkWindow: no items"));
        return;
    }
    // Has to be tested here: the lambda below is never empty, so makeItemWindow() could not notice
    // the missing maker, and calling an empty std::function throws.
    if (!m_services.windows.shareLink) {
        itemWindowNotBuilt(route);
        return;
    }
    // Capturing `targets` by reference works because makeItemWindow() calls the maker before it
    // returns and does not keep it.
    ItemActionController *controller = makeItemWindow([this, &targets] { return m_services.windows.shareLink(targets); }, route);
    if (!controller)
        return;
    setItemPaths(*controller, targets);
    adoptItemWindow(m_shareLinkWindowController, controller, QStringLiteral("shareLinkWindowControllerWillClose"));
    m_hooks.step(route);
    startModal(controller);
    // startModal() has only set a timer, so the views are brought up to date before the window
    // shows.
    controller->updateViews();
}

void ItemActionRoutes::showCommentWindow(const QString &path)
{
    LOG_INFO(QStringLiteral("path: ") + path);
    openCommentWindow(path, std::nullopt);
}

void ItemActionRoutes::showCommentWindowForTarget(const ItemTarget &target)
{
    TLOG_INFO(QStringLiteral("showCommentWindowForTarget"));
    openCommentWindow(target.url.toLocalFile(), target);
}

// A `known` target spares only the lookup of the item. The path is needed all the same: it finds
// an already open window and decides between the personal folder and a project.
void ItemActionRoutes::openCommentWindow(const QString &path, const std::optional<ItemTarget> &known)
{
    const QString route = QStringLiteral("showCommentWindow");
    const QUrl url = QUrl::fromLocalFile(path);
    // One window per item, recognised by its URL; pointers whose controller has gone are passed
    // over. This comes before the sign-in gate, so an open window is found without asking for the
    // user.
    for (const QPointer<ItemActionController> &open : std::as_const(m_commentWindowControllers)) {
        if (open && open->url() == url) {
            m_hooks.step(route + QStringLiteral(": to the front"));
            open->showWindow();
            return;
        }
    }
    if (!passesSignedInUserGate("showCommentWindow"))
        return;
    const MCSUser me = *MCSUsersManager::sharedManager()->me();
    // Only items outside the personal folder go through the project checks: the path must belong
    // to one of the user's projects, and a project that hides user names is closed to partners and
    // visitors. Both refusals come before a window is made.
    if (!isInPersonalFolder(path, me)) {
        const std::optional<MCSVolume> volume = m_services.itemPaths->volume(path, me);
        if (!volume) {
            LOG_ERROR(QStringLiteral("volume is nil"));
            m_hooks.step(route + QStringLiteral(": no volume"));
            return;
        }
        if (volume->hideUserName() && (me.isPartner() || me.isVisitor())) {
            m_hooks.step(route + QStringLiteral(": not permitted"));
            presentAlert(Alert::standardAlertMessage(L10n::commentAlertNotPermittedToViewOrSend(), AlertStyle::Informational));
            return;
        }
    }
    // Unlike in openMetadataWindow(), a path without an item does not stop the route: the window
    // opens without a relative path and without the item's identity.
    const std::optional<ItemTarget> target = known ? known : m_services.itemPaths->target(path, me);
    ItemActionController *controller = makeItemWindow(m_services.windows.comment, route);
    if (!controller)
        return;
    controller->setParent(this);
    controller->setUrl(url);
    controller->setRelativePath(target ? std::optional<QString>(target->servicePath) : std::nullopt);
    if (target)
        controller->setItemIdentity(target->identifier, target->name);
    // Many comment windows, one per item: closing one forgets only that one.
    connect(controller, &WindowController::windowWillClose, this, [this](WindowController *closing) {
        // The position is looked up at closing time, because windows closed earlier shift the
        // later entries.
        const qsizetype at = m_commentWindowControllers.indexOf(QPointer<ItemActionController>(qobject_cast<ItemActionController *>(closing)));
        if (at >= 0)
            m_commentWindowControllers.removeAt(at);
        m_hooks.step(QStringLiteral("commentWindowControllerWillClose"));
        // Deferred, since the controller is still emitting its closing signal.
        closing->deleteLater();
    });
    m_hooks.step(route);
    // Shown directly and not through startModal(), so several comment windows can be used side by
    // side.
    controller->showWindow();
    controller->updateViews();
    m_commentWindowControllers.append(controller);
}

void ItemActionRoutes::showMetadataWindow(const QString &path)
{
    TLOG_INFO(QStringLiteral("showMetadataWindow"));
    const QString route = QStringLiteral("showMetadataWindow");
    if (bringItemWindowToFront(m_metadataWindowController, route) || !passesSignedInUserGate("showMetadataWindow"))
        return;
    const MCSUser me = *MCSUsersManager::sharedManager()->me();
    // A path without an item is passed on as none; openMetadataWindow() tells the user about it.
    openMetadataWindow(m_services.itemPaths->target(path, me), path, me);
}

void ItemActionRoutes::showMetadataWindowForTarget(const ItemTarget &target)
{
    TLOG_INFO(QStringLiteral("showMetadataWindowForTarget"));
    if (bringItemWindowToFront(m_metadataWindowController, QStringLiteral("showMetadataWindow"))
        || !passesSignedInUserGate("showMetadataWindow"))
        return;
    openMetadataWindow(target, target.url.toLocalFile(), *MCSUsersManager::sharedManager()->me());
}

// Shared end of both metadata routes, which have checked the open window and the sign-in before.
// Nothing is made until the personal folder is known and the item has been found; then the item's
// place picks the maker, the slot and the names of the steps.
void ItemActionRoutes::openMetadataWindow(const std::optional<ItemTarget> &mapped, const QString &path, const MCSUser &me)
{
    const QString route = QStringLiteral("showMetadataWindow");
    // The personal folder's items get the tag window, the others the metadata window: both
    // need to know where the personal folder is.
    if (!me.cloudHome()) {
        TLOG_INFO(QStringLiteral("showMetadataWindow: the user has no personal folder"));
        m_hooks.gateFailure();
        return;
    }
    if (!mapped) {
        // Without its service path the window would look up no item, or another one.
        TLOG_ERROR(QStringLiteral("showMetadataWindow: no item of the service at ") + path);
        presentAlert(Alert::standardAlertMessage(L10n::metadataAlertNotOnService(path), AlertStyle::Informational));
        m_hooks.step(route + QStringLiteral(": not on the service"));
        return;
    }
    const ItemTarget &target = *mapped;
    const bool personal = isInPersonalFolder(path, me);
    const auto &maker = personal ? m_services.windows.tag : m_services.windows.metadata;
    // The maker takes the item, but makeItemWindow() wants one without arguments, so the item is
    // bound in a lambda. An empty maker must go on as null: wrapped in the lambda it would look
    // present and throw when called.
    ItemActionController *controller = makeItemWindow(
        maker ? std::function<ItemActionController *()>([&maker, &target] { return maker(target); }) : nullptr,
        personal ? QStringLiteral("showTagWindow") : route);
    if (!controller)
        return;
    controller->setUrl(target.url);
    controller->setRelativePath(target.servicePath);
    if (personal)
        adoptItemWindow(m_tagWindowController, controller, QStringLiteral("tagWindowControllerWillClose"));
    else
        adoptItemWindow(m_metadataWindowController, controller, QStringLiteral("metaDataWindowControllerWillClose"));
    m_hooks.step(personal ? QStringLiteral("showTagWindow") : route);
    startModal(controller);
    controller->updateViews();
}

void ItemActionRoutes::showDirectItemMailWindow(const QStringList &paths)
{
    TLOG_INFO(QStringLiteral("showDirectItemMailWindow"));
    const QString route = QStringLiteral("showDirectItemMailWindow");
    // This route asks the delegate whether someone is signed in and offers the way there in an
    // alert: the gate-failure hook runs only when the second button is chosen, and any other
    // answer changes nothing.
    if (!m_hooks.isSignedIn()) {
        Alert alert = Alert::standardAlertMessage(L10n::errorPleaseRetryAfterLoginToFerrow(), AlertStyle::Warning);
        alert.buttonTitles.append(L10n::loginButtonAuthenticate());
        runAlert(alert, [this](int response, bool) {
            if (response == AlertSecondButtonReturn)
                m_hooks.gateFailure();
        });
        m_hooks.step(QStringLiteral("showDirectItemMailWindow: signed out"));
        return;
    }
    if (bringItemWindowToFront(m_directItemMailWindowController, route))
        return;
    ItemActionController *controller = makeItemWindow(m_services.windows.directItemMail, route);
    if (!controller)
        return;
    // The files go as plain local URLs without being mapped, so they need not lie in a mounted
    // service volume.
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    controller->setUrls(urls);
    // The names of files left out follow on a line of their own, joined by commas: a.txt and b.txt
    // appear as "a.txt, b.txt". As with the other mail notice, an ID of 0 or below is passed as
    // none.
    connect(controller, &ItemActionController::didSucceed, this,
            [this](const QStringList &fileNames, const QStringList &leftOutNames, qint64 itemMailID) {
                m_hooks.step(QStringLiteral("directItemMailWindowControllerDidSuccess"));
                // One notice for the mail, naming the files that were gone and went without the rest.
                QString text = UserNotificationSender::directItemMailText(fileNames, std::nullopt);
                if (!leftOutNames.isEmpty())
                    text += QLatin1Char('\n') + L10n::directItemMailNotifLeftOut(leftOutNames.join(QStringLiteral(", ")));
                UserNotificationSender::shared().postItemMailNotice(L10n::itemMailNotifSuccessfullyCompleted(), text,
                                                                    itemMailID > 0 ? std::optional<qint64>(itemMailID) : std::nullopt);
            });
    adoptItemWindow(m_directItemMailWindowController, controller, QStringLiteral("directItemMailWindowControllerWillClose"));
    m_hooks.step(route);
    startModal(controller);
}

void ItemActionRoutes::showVideoStreamingWindow(const MCSItem &item)
{
    TLOG_INFO(QStringLiteral("showVideoStreamingWindow"));
    const QString route = QStringLiteral("showVideoStreamingWindow");
    // Tracked before the check for an open window, so bringing that window forward counts as an
    // attempt too.
    m_services.analytics->trackEvent(QStringLiteral("Attempt to start streaming"), {});
    if (bringItemWindowToFront(m_videoStreamingWindowController, route))
        return;
    ItemActionController *controller = makeItemWindow(m_services.windows.videoStreaming, route);
    if (!controller)
        return;
    adoptItemWindow(m_videoStreamingWindowController, controller, QStringLiteral("videoStreamingWindowControllerWillClose"));
    controller->setItem(item);
    m_hooks.step(route);
    // Shown at once and not application-modal, unlike the windows that go through startModal().
    controller->showWindow();
    controller->updateViews();
}

void ItemActionRoutes::openOnWeb(const QString &path)
{
    TLOG_INFO(QStringLiteral("openOnWeb"));
    if (!passesSignedInUserGate("openOnWeb"))
        return;
    const MCSUser me = *MCSUsersManager::sharedManager()->me();
    // A file is shown through the folder that holds it; a path that no longer exists is treated as
    // a file.
    const QString folder = QFileInfo(path).isDir() ? path : QFileInfo(path).path();
    // The personal folder's root maps to "/f/0", the web's page of the personal folder.
    const std::optional<QString> remote = m_services.itemPaths->remotePath(folder, QStringLiteral("/f"), me);
    // This default stands when the folder lies outside the user's volumes, maps to nothing or is
    // the personal folder's root. For another folder the mapped path is turned into an ID, which
    // follows "/f/".
    QString redirect = QStringLiteral("/f/0");
    if (remote && !remote->isEmpty() && *remote != redirect)
        redirect = QStringLiteral("/f/") + kvt::KVTRestClient::fileIDForPath(*remote);
    m_hooks.step(QStringLiteral("openOnWeb ") + redirect);
    UserPage::openWithRedirectPath(redirect);
}

void ItemActionRoutes::openOnWebForFolder(const QString &folderIdentifier)
{
    TLOG_INFO(QStringLiteral("openOnWebForFolder"));
    if (!passesSignedInUserGate("openOnWeb"))
        return;
    // The identifier is the service's, sent as one segment of the page's path.
    const QString segment = kvt::KVTRestClient::pathSegment(folderIdentifier).value_or(QStringLiteral("0"));
    // An identifier that yields no segment has become "0", which leads to "/f/0", the page that
    // openOnWeb() falls back to as well.
    const QString redirect = QStringLiteral("/f/") + segment;
    m_hooks.step(QStringLiteral("openOnWeb ") + redirect);
    UserPage::openWithRedirectPath(redirect);
}

} // namespace ferrow
