/*
 * Builds the search window, runs its searches and hands what the user picks in the result list to
 * the rest of the program. A term from the field or the recents menu goes through search() to
 * m_runner, whose finished signal leads to showSearchResult() and then searchDidFinish. Actions
 * come back from the list through perform(), are mostly turned into ItemTarget values and go to
 * the callbacks in m_services; an unset callback makes its action do nothing. windowDidLoad() has
 * to run first, since it creates the widgets the other methods use without checking.
 */
#include "browsing/ui/SearchWindowController.h"

#include "browsing/ui/BrowsingImages.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

#include "KVTRestClient.h"

#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace ferrow {

namespace {

// A result as the item-action windows address it: by its identifier and its own name, since a
// name may hold "/" and a path joined from names would lead elsewhere; located at its local
// path (the model's form). None for an item without a local path.
std::optional<ItemTarget> searchTarget(const MCSItem &item, const std::optional<MCSUser> &me)
{
    const std::optional<QString> path = item.localFullPath(me);
    if (!path)
        return std::nullopt;
    ItemTarget target;
    // fromLocalFile() takes the text as a path, so a "#" or "?" in a file name stays part of the
    // name.
    target.url = QUrl::fromLocalFile(*path);
    target.isFolder = item.isFolder();
    target.identifier = item.identifier();
    target.name = item.name();
    return target;
}

// The identifier of the folder whose web page shows the item: a folder's own, else the one
// that holds it; "0" for the personal folder's top.
QString webFolderIdentifier(const MCSItem &item)
{
    if (item.isFolder())
        return item.identifier().value_or(QString());
    // The last step is the item itself, so the one before it is the holder. With "/", "Docs",
    // "a.txt" that is "Docs"; with "/", "a.txt" it is "/" and the answer is "0".
    const std::vector<MCSPath> &steps = item.pathCollection();
    if (steps.size() >= 2) {
        const MCSPath &holder = steps[steps.size() - 2];
        if (holder.name() == QStringLiteral("/"))
            return QStringLiteral("0");
        return holder.identifier().value_or(QString());
    }
    // Too short a path to name a holder: the parent object is asked instead, and without one the
    // result is an empty string.
    return item.parent() ? item.parent()->identifier().value_or(QString()) : QString();
}

} // namespace

SearchWindowController *SearchWindowController::instantiate(SearchWindowServices services, QObject *parent)
{
    return instantiate(std::move(services), kvt::KVTRestClient::sharedClient(), UserDefaults::standard(), parent);
}

SearchWindowController *SearchWindowController::instantiate(SearchWindowServices services, kvt::KVTRestClient &client,
                                                            UserDefaults &defaults, QObject *parent)
{
    auto *controller = new SearchWindowController(std::move(services), client, parent);
    // The window is built only after the constructor is done. The constructor is private, so a
    // caller can't get a controller whose widget pointers are still null.
    controller->windowDidLoad(defaults);
    return controller;
}

SearchWindowController::SearchWindowController(SearchWindowServices services, kvt::KVTRestClient &client, QObject *parent)
    : WindowController(parent)
    , m_services(std::move(services))
    , m_runner(client)
{
}

SearchWindowController::~SearchWindowController()
{
    // Ends a running search while the members its finished handler uses still exist.
    m_runner.cancel();
}

void SearchWindowController::windowDidLoad(UserDefaults &defaults)
{
    auto *window = new QWidget(nullptr, Qt::Window);
    // Closing only hides the window. The raw pointers to the field, menu and list therefore stay
    // valid afterwards.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(L10n::searchWindowTitle());
    window->resize(560, 520);
    setWindow(window, true);

    m_searchField = new QLineEdit(window);
    m_searchField->setPlaceholderText(L10n::searchTextfieldPlaceholderExample());
    m_searchField->setClearButtonEnabled(true);
    m_recentsMenu = new QMenu(m_searchField);
    QAction *recentsButton = m_searchField->addAction(BrowsingImages::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    recentsButton->setToolTip(L10n::searchRecentsMenuRecents());
    // The menu is refilled before each popup, so it shows the terms as they are now. popup() wants
    // screen coordinates, hence the mapping of the field's lower left corner.
    connect(recentsButton, &QAction::triggered, this, [this] {
        updateRecentsMenu();
        m_recentsMenu->popup(m_searchField->mapToGlobal(QPoint(0, m_searchField->height())));
    });
    connect(m_searchField, &QLineEdit::returnPressed, this, &SearchWindowController::searchAction);

    m_searchResultsViewController = new SearchResultsViewController(defaults, window);
    m_searchResultsViewController->setDelegate(this);

    auto *layout = new QVBoxLayout(window);
    // No side margins here, so the list reaches the window's edges; the field gets its own 10
    // pixels from the inner row.
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(6);
    auto *fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(10, 0, 10, 0);
    fieldRow->addWidget(m_searchField);
    layout->addLayout(fieldRow);
    layout->addWidget(m_searchResultsViewController, 1);

    // Runs for failed searches too, as the list must leave its loading state either way. The list
    // is updated before the signal goes out, so listeners already find the new state on screen.
    connect(&m_runner, &SearchRunner::finished, this, [this](bool succeeded) {
        showSearchResult();
        Q_EMIT searchDidFinish(succeeded);
    });
    // However the window closes, the search and the downloads it asked for end with it.
    connect(this, &WindowController::windowWillClose, this, [this] { stopWork(); });
    m_searchField->setFocus();
}

void SearchWindowController::updateRecentsMenu()
{
    m_recentsMenu->clear();
    QAction *title = m_recentsMenu->addAction(L10n::searchRecentsMenuTitle());
    title->setEnabled(false);
    if (m_recents.isEmpty()) {
        m_recentsMenu->addAction(L10n::searchRecentsMenuNoRecentSearches())->setEnabled(false);
        return;
    }
    for (const QString &term : std::as_const(m_recents)) {
        // Terms are the user's own text: shown as typed, never as a shortcut marker.
        QAction *entry = m_recentsMenu->addAction(QString(term).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The term is captured by value: the entry outlives this loop, and search() reorders
        // m_recents while the handler runs. For "R&D" the entry's text is "R&&D", but the field
        // and the search get "R&D".
        connect(entry, &QAction::triggered, this, [this, term] {
            m_searchField->setText(term);
            search(term);
        });
    }
    m_recentsMenu->addSeparator();
    // Only the list is emptied; the menu itself catches up at its next opening.
    connect(m_recentsMenu->addAction(L10n::searchRecentsMenuClear()), &QAction::triggered, this, [this] { m_recents.clear(); });
}

// Moves a known term to the front instead of listing it twice: adding "c" to a, b, c gives c, a,
// b. The comparison is exact, so "Plan" and "plan" are separate entries. An eleventh term pushes
// out the oldest.
void SearchWindowController::addRecent(const QString &term)
{
    m_recents.removeAll(term);
    m_recents.prepend(term);
    while (m_recents.size() > MaximumRecents)
        m_recents.removeLast();
}

void SearchWindowController::searchAction()
{
    const QString term = m_searchField->text();
    if (!term.isEmpty())
        search(term);
}

void SearchWindowController::search(const QString &term)
{
    // Checked again here because search() is public and can be called without searchAction(). An
    // empty term leaves a running search and the list untouched.
    if (term.isEmpty())
        return;
    addRecent(term);
    // The downloads belong to rows that are about to be replaced. The table stays disabled until
    // showSearchResult() enables it, so no action can be started from old rows meanwhile.
    m_searchResultsViewController->thumbnails().cancelAll();
    m_searchResultsViewController->tableView()->setEnabled(false);
    m_searchResultsViewController->showLoading(true);
    m_searchResultsViewController->setSummaryText(L10n::searchSearching(term));
    LOG_DEBUG(QStringLiteral("Attempt to search"));
    // The log line and the event record the attempt only, without the term.
    if (m_services.trackEvent)
        m_services.trackEvent(QStringLiteral("Attempt to search"), {});
    // Aborts the running search before it sends the new one.
    m_runner.search(term);
}

// Undoes what search() did to the list and then fills it. The result has to be set before
// updateContent(), which brings the list in line with it.
void SearchWindowController::showSearchResult()
{
    SearchResultsViewController *list = m_searchResultsViewController;
    list->showLoading(false);
    list->tableView()->setEnabled(true);
    list->setSearchResult(m_runner.result());
    list->updateContent();
}

void SearchWindowController::stopWork()
{
    m_runner.cancel();
    m_searchResultsViewController->thumbnails().cancelAll();
}

void SearchWindowController::dismiss()
{
    // Work is stopped first, so no answer is handled while the base class takes the window down.
    stopWork();
    WindowController::dismiss();
}

// Nothing happens for an empty selection, and a single item takes the other overload, which knows
// every action. Only larger selections are limited to the actions that accept several items; the
// others get an alert.
void SearchWindowController::perform(SearchResultAction action, const std::vector<MCSItem> &items)
{
    if (items.empty())
        return;
    if (items.size() == 1) {
        perform(action, items.front());
        return;
    }
    if (!searchActionTakesSeveralItems(action)) {
        presentInformationalAlert(L10n::searchAlertMultipleSelection());
        return;
    }
    // Read once, so that all targets of one action are located for the same user.
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    ItemTargets targets;
    for (const MCSItem &item : items) {
        // Items without a local path are left out: three selected items, one of them without a
        // path, give two targets. If none has a path, the window is still asked for, with an empty
        // list.
        if (const auto target = searchTarget(item, me))
            targets.append(*target);
    }
    // Whatever passes the check above and is not itemMail ends in the share link window. A further
    // action for several items would need its own route here.
    const auto &route = action == SearchResultAction::itemMail ? m_services.showItemMailWindow : m_services.showShareLinkWindow;
    if (route)
        route(targets);
}

void SearchWindowController::perform(SearchResultAction action, const MCSItem &item)
{
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    const std::optional<ItemTarget> target = searchTarget(item, me);
    // For windows that make no sense without an item: they stay closed when there is no target.
    // Mail and share link below open with an empty list instead.
    const auto withTarget = [&target](const std::function<void(const ItemTarget &)> &route) {
        if (route && target)
            route(*target);
    };
    // There is no default case, which lets the compiler warn when a new action is not handled.
    switch (action) {
    case SearchResultAction::itemMail:
        if (m_services.showItemMailWindow)
            m_services.showItemMailWindow(target ? ItemTargets{*target} : ItemTargets());
        break;
    case SearchResultAction::shareLink:
        if (m_services.showShareLinkWindow)
            m_services.showShareLinkWindow(target ? ItemTargets{*target} : ItemTargets());
        break;
    case SearchResultAction::metadata:
        withTarget(m_services.showMetadataWindow);
        break;
    case SearchResultAction::comment:
        withTarget(m_services.showCommentWindow);
        break;
    case SearchResultAction::viewOnWeb:
        // The target only serves as a condition here; what is passed on is the identifier of the
        // folder to show.
        if (m_services.openOnWeb && target)
            m_services.openOnWeb(webFolderIdentifier(item));
        break;
    case SearchResultAction::videoStreaming:
        // Streaming gets the item itself, so it also works for an item without a local path.
        if (m_services.showVideoStreamingWindow)
            m_services.showVideoStreamingWindow(item);
        break;
    case SearchResultAction::openItem:
        openItem(item, false);
        break;
    case SearchResultAction::openParentFolder:
        openItem(item, true);
        break;
    }
}

// Asks the program to open the item, or its parent folder, and turns the outcome into an alert
// where the user needs one. What outcome.text names depends on the kind: for a failed mount, for
// example, it is the project.
void SearchWindowController::openItem(const MCSItem &item, bool parentFolder)
{
    if (!m_services.openItem)
        return;
    const SearchItemOpenOutcome outcome = m_services.openItem(item, parentFolder);
    switch (outcome.kind) {
    case SearchItemOpenOutcome::Kind::opened:
    // notOpened ends as quietly as opened: no alert is shown for it here.
    case SearchItemOpenOutcome::Kind::notOpened:
        return;
    case SearchItemOpenOutcome::Kind::couldNotOpen:
        Alert::standardAlertMessage(L10n::searchAlertCouldNotOpenItem(outcome.text), AlertStyle::Warning)
            .presentAlertSheetWithWindow(window());
        return;
    case SearchItemOpenOutcome::Kind::mounting: {
        // The sheet asks the user to try again once the project has arrived. Should the mount
        // fail instead, the program's failure alert says why and this sheet would only stand
        // behind it, telling something that is no longer true: it goes.
        QMessageBox *box = Alert::standardAlertMessage(L10n::searchAlertRetryAfterMounting(outcome.text), AlertStyle::Informational)
                               .makeMessageBox(window());
        // open() returns at once, so the failure callback below can be registered while the sheet
        // is showing.
        box->open();
        if (outcome.whenMountFails) {
            // The failure may arrive long after the user has dismissed the sheet. The guarded
            // pointer is null once the box is destroyed, and the callback then does nothing.
            QPointer<QMessageBox> sheet(box);
            outcome.whenMountFails(box, [sheet] {
                if (sheet)
                    sheet->done(0);
            });
        }
        return;
    }
    case SearchItemOpenOutcome::Kind::mountFailed: {
        // The project heads the sheet as in every mount-failed alert; below it, what happened.
        Alert alert = Alert::standardAlertMessage(L10n::mountAlertFailureMessage(outcome.text), AlertStyle::Critical);
        alert.informativeText = outcome.description;
        alert.presentAlertSheetWithWindow(window());
        return;
    }
    }
}

void SearchWindowController::presentInformationalAlert(const QString &message)
{
    Alert::standardAlertMessage(message, AlertStyle::Informational).presentAlertSheetWithWindow(window());
}

} // namespace ferrow
