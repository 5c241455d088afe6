/*
 * Shows search results in a list with a summary line, a sort menu and an action menu, and passes
 * the user's actions to a delegate. setSearchResult hands a result to the model and updateContent
 * brings the rest of the pane in line with it. Actions work on targetItems, which joins the
 * selection with m_clickedRow, so that row is stored before the targets are asked for. The menus
 * are built once and brought up to date by menuWillOpen at each opening. The list and its two
 * covers share one area and are placed by layOutOverlays.
 */
#include "browsing/ui/SearchResultsViewController.h"

#include "browsing/ui/RecentEventLoadingView.h"
#include "browsing/ui/SearchResultItemDelegate.h"

#include "support/localization/L10n.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {

QString sortTypeName(SearchResultSortType type)
{
    switch (type) {
    case SearchResultSortType::name:
        return L10n::searchMenuSortName();
    case SearchResultSortType::size:
        return L10n::searchMenuSortSize();
    case SearchResultSortType::lastUpdate:
        return L10n::searchMenuSortLastUpdate();
    case SearchResultSortType::comment:
        return L10n::searchMenuSortComment();
    }
    return {};
}

// The wording of a direction depends on the sort type, so updateSortMenu sets both titles anew
// each time the menu opens.
QString directionTitle(SearchResultSortType type, bool ascending)
{
    switch (type) {
    case SearchResultSortType::name:
        return ascending ? L10n::searchMenuAscendingTitleName() : L10n::searchMenuDescendingTitleName();
    case SearchResultSortType::size:
        return ascending ? L10n::searchMenuAscendingTitleSize() : L10n::searchMenuDescendingTitleSize();
    case SearchResultSortType::lastUpdate:
        return ascending ? L10n::searchMenuAscendingTitleLastUpdate() : L10n::searchMenuDescendingTitleLastUpdate();
    case SearchResultSortType::comment:
        return ascending ? L10n::searchMenuAscendingTitleComment() : L10n::searchMenuDescendingTitleComment();
    }
    return {};
}

} // namespace

SearchResultsViewController::SearchResultsViewController(UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_model(std::make_unique<SearchResultsModel>(defaults))
    , m_thumbnails(std::make_unique<SearchThumbnails>())
{
    m_summaryTextField = new QLabel(this);
    m_summaryTextField->setTextFormat(Qt::PlainText);
    m_sortButton = new QToolButton(this);
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    m_sortButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_actionButton = new QToolButton(this);
    m_actionButton->setText(QStringLiteral("\u22EF"));
    m_actionButton->setPopupMode(QToolButton::InstantPopup);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 4, 10, 4);
    bar->addWidget(m_summaryTextField, 1);
    bar->addWidget(m_sortButton);
    bar->addWidget(m_actionButton);

    m_listArea = new QWidget(this);
    // The area has no layout, as its children lie over one another; the filter sees its resizes
    // and has them placed again.
    m_listArea->installEventFilter(this);
    m_tableView = new QListView(m_listArea);
    m_tableView->setModel(m_model.get());
    // Holds because the delegate's sizeHint gives each row the same height; it spares the list
    // from measuring every row.
    m_tableView->setUniformItemSizes(true);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    // setItemDelegate takes no ownership, so the list is made the delegate's parent.
    m_itemDelegate = new SearchResultItemDelegate(*m_model, *m_thumbnails, m_tableView);
    m_tableView->setItemDelegate(m_itemDelegate);
    m_loadingView = new RecentEventLoadingView(m_listArea);
    // The view starts out in its loading state, so it stays hidden until showLoading asks for it.
    m_loadingView->hide();
    auto *emptyLabel = new QLabel(L10n::searchLabelNoResults());
    emptyLabel->setTextFormat(Qt::PlainText);
    emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyView = new QWidget(m_listArea);
    m_emptyView->setAutoFillBackground(true);
    auto *emptyLayout = new QVBoxLayout(m_emptyView);
    emptyLayout->addWidget(emptyLabel);
    emptyLabel->setParent(m_emptyView);
    m_emptyView->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_listArea, 1);

    buildMenus();
    // Needs the views made above, since it goes on to updateContent, which shows, hides and places
    // them.
    applySortCondition();

    connect(m_tableView, &QListView::customContextMenuRequested, this, &SearchResultsViewController::showContextMenu);
    connect(m_tableView, &QListView::doubleClicked, this, [this](const QModelIndex &index) { tableViewDoubleClick(index.row()); });
    // The model does not report a thumbnail's arrival, so the rows are repainted here and the
    // delegate asks for the picture again.
    connect(m_thumbnails.get(), &SearchThumbnails::thumbnailArrived, m_tableView->viewport(), qOverload<>(&QWidget::update));
    // Downloads of rows that scrolled away are given up once scrolling rests.
    auto *settle = new QTimer(this);
    settle->setSingleShot(true);
    // Each scroll step restarts the timer: steps at 0, 100 and 200 ms lead to a single pass at 350
    // ms.
    settle->setInterval(150);
    connect(settle, &QTimer::timeout, this, &SearchResultsViewController::visibleRowsChanged);
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, settle, qOverload<>(&QTimer::start));
}

SearchResultsViewController::~SearchResultsViewController()
{
    // The list is a child widget, deleted by QWidget's destructor only after m_model has gone with
    // the members, so it lets go of the model while that still exists.
    m_tableView->setModel(nullptr);
}

void SearchResultsViewController::buildMenus()
{
    m_actionMenu = new QMenu(this);
    m_finderHeading = m_actionMenu->addSection(QString());
    m_finderHeading->setText(L10n::searchMenuFinder());
    // Entries stay in the menu for good, and updateActionMenu only shows or hides them. Their
    // targets are worked out when an entry is triggered, not when the menu opens.
    const auto addEntry = [this](SearchResultAction action, const QString &title) {
        QAction *entry = m_actionMenu->addAction(title);
        connect(entry, &QAction::triggered, this, [this, action] { performAction(action); });
        m_actionEntries.insert(action, entry);
    };
    addEntry(SearchResultAction::openItem, L10n::searchMenuOpenItem());
    addEntry(SearchResultAction::openParentFolder, L10n::searchMenuOpenParentFolder());
    m_finderSeparator = m_actionMenu->addSeparator();
    addEntry(SearchResultAction::itemMail, L10n::searchMenuItemMail());
    addEntry(SearchResultAction::metadata, L10n::searchMenuMetadata());
    addEntry(SearchResultAction::comment, L10n::searchMenuComment());
    addEntry(SearchResultAction::viewOnWeb, L10n::searchMenuViewOnWeb());
    addEntry(SearchResultAction::videoStreaming, L10n::searchMenuStreaming());
    addEntry(SearchResultAction::shareLink, L10n::searchMenuShareLink());
    m_permissionDenied = m_actionMenu->addAction(L10n::searchMenuPermissionDenied());
    // Serves as a notice in the menu, so it cannot be chosen.
    m_permissionDenied->setEnabled(false);
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this] { menuWillOpen(m_actionMenu); });
    // The button acts on the selection alone; the context menu adds the clicked row.
    connect(m_actionButton, &QToolButton::pressed, this, [this] { m_clickedRow = -1; });
    m_actionButton->setMenu(m_actionMenu);

    m_sortMenu = new QMenu(this);
    const auto addSortEntry = [this](SearchResultSortType type, const QString &title) {
        QAction *entry = m_sortMenu->addAction(title);
        // The entries form no action group: a click toggles only its own tick, and updateSortMenu
        // sets all ticks from the model before the menu is seen again.
        entry->setCheckable(true);
        connect(entry, &QAction::triggered, this, [this, type] {
            m_model->setSortType(type);
            applySortCondition();
        });
        m_sortEntries.insert(type, entry);
    };
    addSortEntry(SearchResultSortType::name, L10n::searchMenuSortName());
    addSortEntry(SearchResultSortType::size, L10n::searchMenuSortSize());
    addSortEntry(SearchResultSortType::lastUpdate, L10n::searchMenuSortLastUpdate());
    addSortEntry(SearchResultSortType::comment, L10n::searchMenuSortComment());
    m_sortMenu->addSeparator();
    m_sortAscending = m_sortMenu->addAction(L10n::searchMenuSortAscending());
    m_sortDescending = m_sortMenu->addAction(L10n::searchMenuSortDescending());
    for (QAction *entry : {m_sortAscending, m_sortDescending}) {
        entry->setCheckable(true);
        connect(entry, &QAction::triggered, this, [this, entry] {
            m_model->setAscending(entry == m_sortAscending);
            applySortCondition();
        });
    }
    connect(m_sortMenu, &QMenu::aboutToShow, this, [this] { menuWillOpen(m_sortMenu); });
    m_sortButton->setMenu(m_sortMenu);
}

QAction *SearchResultsViewController::sortEntry(SearchResultSortType type) const
{
    return m_sortEntries.value(type);
}

void SearchResultsViewController::applySortCondition()
{
    m_sortButton->setText(L10n::searchButtonSortTitle(sortTypeName(m_model->sortCondition().sortType)));
    updateContent();
}

void SearchResultsViewController::setSearchResult(std::shared_ptr<const SearchResult> result)
{
    // Only the model is touched here; the summary and the empty view keep telling of the earlier
    // result until updateContent runs.
    m_model->setResult(std::move(result));
}

void SearchResultsViewController::showLoading(bool loading)
{
    // Hidden even when loading ends, so updateContent has to come after this call to show the
    // empty view for a result without items.
    m_emptyView->hide();
    m_loadingView->setVisible(loading);
    if (loading) {
        m_loadingView->setState(RecentEventLoadingView::State::loading);
        m_loadingView->raise();
    }
    layOutOverlays();
}

void SearchResultsViewController::updateContent()
{
    // Having no result also means having no rows, but the empty text belongs only to a result that
    // holds no items.
    const bool empty = m_model->result() && m_model->rowCount() == 0;
    m_emptyView->setVisible(empty);
    if (empty)
        m_emptyView->raise();
    layOutOverlays();
    setSummaryText(m_model->summary());
    m_tableView->viewport()->update();
}

void SearchResultsViewController::setSummaryText(const QString &text)
{
    m_summaryTextField->setText(text);
}

std::vector<MCSItem> SearchResultsViewController::targetItems() const
{
    QList<int> selected;
    for (const QModelIndex &index : m_tableView->selectionModel()->selectedIndexes())
        selected.append(index.row());
    // A clicked row of -1 adds nothing, which leaves the selection as the only target.
    return m_model->itemsAt(searchTargetRows(selected, m_clickedRow, m_model->rowCount()));
}

void SearchResultsViewController::menuWillOpen(QMenu *menu)
{
    if (menu == m_sortMenu)
        updateSortMenu();
    else if (menu == m_actionMenu)
        updateActionMenu();
}

void SearchResultsViewController::updateSortMenu()
{
    const SearchResultSortCondition condition = m_model->sortCondition();
    // setChecked does not emit triggered, so setting the ticks does not change the sort condition
    // in turn.
    for (auto it = m_sortEntries.cbegin(); it != m_sortEntries.cend(); ++it)
        it.value()->setChecked(it.key() == condition.sortType);
    m_sortAscending->setChecked(condition.ascending);
    m_sortDescending->setChecked(!condition.ascending);
    m_sortAscending->setText(directionTitle(condition.sortType, true));
    m_sortDescending->setText(directionTitle(condition.sortType, false));
}

void SearchResultsViewController::updateActionMenu()
{
    const SearchResultActionMenuState state = SearchResultActionMenuState::forItems(targetItems());
    // Heading and separator frame the entries for opening, so they come and go together.
    m_finderHeading->setVisible(state.finderHeading);
    m_finderSeparator->setVisible(state.finderHeading);
    for (auto it = m_actionEntries.cbegin(); it != m_actionEntries.cend(); ++it)
        it.value()->setVisible(state.shows(it.key()));
    m_permissionDenied->setVisible(state.permissionDenied);
}

void SearchResultsViewController::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_tableView->indexAt(position);
    // Stored before targetItems reads it. A click on empty space gives -1: the menu still opens
    // for selected rows, but with nothing selected there is no target and no menu.
    m_clickedRow = index.isValid() ? index.row() : -1;
    if (targetItems().empty())
        return;
    // The position counts from the viewport, not from the list's frame. popup emits aboutToShow,
    // so updateActionMenu has set the entries before they are seen.
    m_actionMenu->popup(m_tableView->viewport()->mapToGlobal(position));
}

void SearchResultsViewController::performAction(SearchResultAction action)
{
    const std::vector<MCSItem> items = targetItems();
    if (!m_delegate || items.empty())
        return;
    // A single target goes to the one-item overload, so the other one gets two or more items from
    // here.
    if (items.size() == 1)
        m_delegate->perform(action, items.front());
    else
        m_delegate->perform(action, items);
}

void SearchResultsViewController::tableViewDoubleClick(int row)
{
    // Makes the double-clicked row a target, and replaces a row left over from an earlier context
    // menu.
    m_clickedRow = row;
    const std::vector<MCSItem> items = targetItems();
    if (!m_delegate || items.empty())
        return;
    // All targets are checked before any is opened: if the second of three may not be downloaded,
    // there is one alert and none of the three opens.
    for (const MCSItem &item : items) {
        if (!item.permissions().canDownload()) {
            m_delegate->presentInformationalAlert(L10n::searchAlertPermissionDenied());
            return;
        }
    }
    performAction(SearchResultAction::openItem);
}

void SearchResultsViewController::visibleRowsChanged()
{
    QSet<QString> visible;
    const QRect area = m_tableView->viewport()->rect();
    const QModelIndex first = m_tableView->indexAt(area.topLeft());
    if (first.isValid()) {
        // Walks down from the topmost row and stops at the first one below the viewport, so the
        // cost does not grow with the result. In a viewport 200 high scrolled by 32, rows of 64
        // have their tops at -32, 32, 96, 160 and 224; the last lies past 199, so rows 0 to 3
        // count as visible.
        for (int row = first.row(); row < m_model->rowCount(); ++row) {
            if (m_tableView->visualRect(m_model->index(row)).top() > area.bottom())
                break;
            if (const MCSItem *item = m_model->itemAt(row); item && item->identifier())
                visible.insert(*item->identifier());
        }
    }
    // With no row at the top left corner, as in an empty list, the set handed over is empty.
    m_thumbnails->keepOnly(visible);
}

void SearchResultsViewController::layOutOverlays()
{
    // Child geometry counts from the parent's corner, so the area starts at 0, 0 wherever the list
    // area lies in the pane.
    const QRect area(QPoint(0, 0), m_listArea->size());
    m_tableView->setGeometry(area);
    m_loadingView->setGeometry(area);
    m_emptyView->setGeometry(area);
}

bool SearchResultsViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_listArea && event->type() == QEvent::Resize)
        layOutOverlays();
    // The resize is only watched: the base class's answer lets it go on to the list area.
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrow
