/*
 * Runs the window in which the user picks an upload folder, with data flowing one way: clicks
 * become store actions, and the store's chooser state comes back through chooserStateDidChange to
 * the header, outline and footer. The outline rows hold only node ids; the nodes themselves are
 * looked up in the outline view model's lists, keyed by parent id. Folders are loaded when first
 * opened: the row is closed again, its children are requested, and a later state reopens it.
 * m_syncing tells expansions made by the code from those made by the user.
 */
#include "vorta/ui/choose-destination/VORTAChooseDestinationWindowController.h"

#include "vorta/ui/choose-destination/VORTAChooseDestinationFooterViewController.h"
#include "vorta/ui/choose-destination/VORTAChooseDestinationHeaderViewController.h"

#include "vorta/Redux/State/AppState.h"

#include "support/localization/L10n.h"

#include "core/Log.h"
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

FERROW_LOG_TAG("VORTAChooseDestinationWindowController");

namespace ferrow {

namespace {

// The id under this role is the link from a row back to its node, so each row needs it.
constexpr int NodeIDRole = Qt::UserRole;

QIcon folderIcon(const DestinationNode &node)
{
    return QApplication::style()->standardIcon(node.id() == DestinationNode::MyFolderID ? QStyle::SP_DirHomeIcon : QStyle::SP_DirIcon);
}

} // namespace

// The widgets and their connections come before the subscription, because a state update writes to
// the header, the outline and the footer.
VORTAChooseDestinationWindowController::VORTAChooseDestinationWindowController(const VORTAWindowDependency &dependency)
    : m_prepContext(dependency.prepContext)
    , m_fileURLs(dependency.fileURLs)
    , m_appStore(dependency.appStore)
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::vortaChooseDestinationTitle());
    // Modal for the application without an event loop of its own: the store goes on running.
    window->setWindowModality(Qt::ApplicationModal);
    window->resize(480, 540);
    window->setMinimumSize(380, 360);

    m_headerViewController = new VORTAChooseDestinationHeaderViewController(window);

    // Outline: the folders that can receive them.
    m_titleLabel = new QLabel(L10n::vortaChooseDestinationOutlineTitle(), window);
    m_outlineView = new QTreeWidget(window);
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setColumnCount(1);
    m_outlineView->setUniformRowHeights(true);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setIconSize(QSize(16, 16));

    m_footerViewController = new VORTAChooseDestinationFooterViewController(m_appStore, window);

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addWidget(m_headerViewController);
    layout->addSpacing(8);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_outlineView, 1);
    layout->addWidget(m_footerViewController);
    setWindow(window, true);

    connect(m_outlineView, &QTreeWidget::itemExpanded, this, &VORTAChooseDestinationWindowController::outlineWillExpand);
    connect(m_outlineView, &QTreeWidget::itemSelectionChanged, this, &VORTAChooseDestinationWindowController::outlineSelectionDidChange);
    // Closed by its title bar: the same as Cancel, so the store lets the chooser go.
    connect(this, &WindowController::windowWillClose, this, [this] {
        // Once dismiss() has begun, the close must not be dispatched a second time.
        if (!m_dismissing)
            dispatch(makeAction(AppStateAction::CloseVORTAChooseDestinationWindow{}));
    });

    if (m_appStore) {
        m_subscription = m_appStore->subscribe<VORTAChooseDestinationState>(
            [](const AppState &state) { return state.vortaChooseDestinationState; },
            [this](const VORTAChooseDestinationState &state) { chooserStateDidChange(state); });
        // Fills the window from the current state straight away, without waiting for the next
        // change.
        if (const auto &state = m_appStore->state())
            chooserStateDidChange(state->vortaChooseDestinationState);
    }
}

VORTAChooseDestinationWindowController::~VORTAChooseDestinationWindowController() = default;

VORTAChooseDestinationWindowController *VORTAChooseDestinationWindowController::instantiate(const VORTAWindowDependency &dependency)
{
    return new VORTAChooseDestinationWindowController(dependency);
}

// The flag is set and the subscription cancelled before the base class takes over, so that closing
// neither dispatches an action nor lets a state update reach a window on its way out. The file
// list is a popup of its own and has to be closed separately.
void VORTAChooseDestinationWindowController::dismiss()
{
    TLOG_INFO(QStringLiteral("dismiss window controller."));
    m_dismissing = true;
    m_subscription.cancel();
    m_headerViewController->closeItemsPopover();
    WindowController::dismiss();
}

void VORTAChooseDestinationWindowController::dispatch(Action action)
{
    if (m_appStore)
        m_appStore->dispatch(std::move(action));
}

void VORTAChooseDestinationWindowController::chooserStateDidChange(const VORTAChooseDestinationState &state)
{
    m_headerViewController->update(state);
    updateOutline(state);
    m_footerViewController->update(state);
}

// The view model takes the state first, since syncChildren reads the node lists from it. Without a
// reload the rows stay untouched. Rows are synced before any is expanded, because a folder to be
// opened may only just have got its row.
void VORTAChooseDestinationWindowController::updateOutline(const VORTAChooseDestinationState &state)
{
    const auto change = m_outlineViewModel.update(state);
    if (!change.reload)
        return;
    // Expanding a row from code also emits itemExpanded; the flag stops outlineWillExpand from
    // treating it as a click and requesting the children again.
    m_syncing = true;
    syncChildren(nullptr, std::nullopt);
    for (const QString &id : change.expand) {
        // An id without a row is skipped.
        if (QTreeWidgetItem *item = itemForNode(id))
            item->setExpanded(true);
    }
    m_syncing = false;
}

QTreeWidgetItem *VORTAChooseDestinationWindowController::makeItem(const DestinationNode &node) const
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, VORTAChooseDestinationOutlineViewModel::displayName(node));
    item->setToolTip(0, node.name());
    item->setIcon(0, folderIcon(node));
    item->setData(0, NodeIDRole, node.id());
    // Only the height is fixed; the negative width sets no width hint.
    item->setSizeHint(0, QSize(-1, VORTAChooseDestinationOutlineViewModel::RowHeight));
    if (VORTAChooseDestinationOutlineViewModel::acceptsUpload(node)) {
        // The arrow is forced on although the row has no children yet: opening it is what makes
        // them load.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    } else {
        // Dimmed, never opened nor selected.
        item->setFlags(Qt::NoItemFlags);
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
    return item;
}

// Compares the rows below one parent with the loaded list and rebuilds them only if something
// differs, so that unchanged levels keep their selection and open folders. Then it descends into
// each child. With rows A and B and a loaded list of A, B and C, the counts 2 and 3 differ, so
// that level is cleared and built anew with three rows. The descent ends at folders whose list is
// empty or not loaded.
void VORTAChooseDestinationWindowController::syncChildren(QTreeWidgetItem *parent, const std::optional<DestinationNode> &node)
{
    const auto &nodeDict = m_outlineViewModel.nodeDict();
    const QString key = node ? node->id() : VORTAChooseDestinationState::RootKey;
    // A folder that has not been loaded gives an empty list here, just like a loaded folder
    // without children; the contains() check further down tells them apart.
    const QList<DestinationNode> children = nodeDict.value(key);
    const int shown = parent ? parent->childCount() : m_outlineView->topLevelItemCount();
    const auto shownAt = [&](int index) { return parent ? parent->child(index) : m_outlineView->topLevelItem(index); };

    // Equal counts are required before the loop, which keeps children.at(index) in range. A row
    // matches when its id, its shown text and its enabled state all agree with the node.
    bool same = shown == children.size();
    for (int index = 0; same && index < shown; ++index) {
        const QTreeWidgetItem *item = shownAt(index);
        const DestinationNode &child = children.at(index);
        same = item->data(0, NodeIDRole).toString() == child.id()
            && item->text(0) == VORTAChooseDestinationOutlineViewModel::displayName(child)
            && item->flags().testFlag(Qt::ItemIsEnabled) == VORTAChooseDestinationOutlineViewModel::acceptsUpload(child);
    }
    if (!same) {
        if (parent) {
            // takeChildren only detaches the rows and leaves their deletion to the caller.
            qDeleteAll(parent->takeChildren());
        } else {
            m_outlineView->clear();
        }
        for (const DestinationNode &child : children) {
            QTreeWidgetItem *item = makeItem(child);
            if (parent)
                parent->addChild(item);
            else
                m_outlineView->addTopLevelItem(item);
        }
    }
    // The folder is loaded and turned out to be empty, so its arrow goes away. A folder not yet
    // loaded keeps the arrow, or it could not be opened to load it.
    if (parent && node && nodeDict.contains(key) && children.isEmpty())
        parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // By now the rows match the list one to one, either found equal or just rebuilt in order, so
    // the same index fits both.
    for (int index = 0; index < children.size(); ++index)
        syncChildren(shownAt(index), children.at(index));
}

// Walks the whole tree, including rows inside closed folders, and gives null when no row has the
// id.
QTreeWidgetItem *VORTAChooseDestinationWindowController::itemForNode(const QString &nodeID) const
{
    for (QTreeWidgetItemIterator it(m_outlineView); *it; ++it) {
        if ((*it)->data(0, NodeIDRole).toString() == nodeID)
            return *it;
    }
    return nullptr;
}

// Decides whether a folder the user opens may stay open. A row whose node is gone or takes no
// uploads is closed again. If the view model agrees to the expansion, nothing more happens;
// otherwise the row is closed and its children are requested, and updateOutline opens it once a
// state lists it for expansion.
void VORTAChooseDestinationWindowController::outlineWillExpand(QTreeWidgetItem *item)
{
    if (m_syncing)
        return;
    const QString id = item->data(0, NodeIDRole).toString();
    const QString parentKey = item->parent() ? item->parent()->data(0, NodeIDRole).toString() : VORTAChooseDestinationState::RootKey;
    // This list is a local copy, so the node found in it stays valid even if the dispatch below
    // changes the view model.
    const QList<DestinationNode> siblings = m_outlineViewModel.nodeDict().value(parentKey);
    const auto node = std::find_if(siblings.begin(), siblings.end(), [&](const DestinationNode &n) { return n.id() == id; });
    if (node == siblings.end() || !VORTAChooseDestinationOutlineViewModel::acceptsUpload(*node)) {
        item->setExpanded(false);
        return;
    }
    if (m_outlineViewModel.shouldExpand(*node))
        return;
    // Opened once its children are in.
    m_syncing = true;
    item->setExpanded(false);
    m_syncing = false;
    dispatch(makeAction(VORTAChooseDestinationStateAction::LoadSubNodes{node->id()}));
}

void VORTAChooseDestinationWindowController::outlineSelectionDidChange()
{
    LOG_DEBUG(QStringLiteral("[VORTAChooseDestinationOutlineVC] outlineViewSelectionDidChange"));
    const QList<QTreeWidgetItem *> selected = m_outlineView->selectedItems();
    // An empty selection dispatches nothing, so this handler leaves the previously chosen node in
    // place.
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *item = selected.first();
    const QString parentKey = item->parent() ? item->parent()->data(0, NodeIDRole).toString() : VORTAChooseDestinationState::RootKey;
    const QString id = item->data(0, NodeIDRole).toString();
    // The loop runs over a copy of the siblings, which a state change during the dispatch cannot
    // alter.
    for (const DestinationNode &node : m_outlineViewModel.nodeDict().value(parentKey)) {
        if (node.id() != id)
            continue;
        // Set before the dispatch, so that a state arriving during it meets a view model that
        // already knows the selection.
        m_outlineViewModel.setSelectedNode(node);
        LOG_DEBUG(QStringLiteral("[VORTAChooseDestinationOutlineVC] node: ") + node.description());
        dispatch(makeAction(VORTAChooseDestinationStateAction::SelectionNodeDidChange{node}));
        return;
    }
}

// This and the accessors below forward to the header or the footer, which hold the widgets.
QLabel *VORTAChooseDestinationWindowController::filenameLabel() const
{
    return m_headerViewController->filenameLabel();
}

QLabel *VORTAChooseDestinationWindowController::descriptionLabel() const
{
    return m_headerViewController->descriptionLabel();
}

QPushButton *VORTAChooseDestinationWindowController::showItemsButton() const
{
    return m_headerViewController->showItemsButton();
}

ItemsViewController *VORTAChooseDestinationWindowController::itemsPopover() const
{
    return m_headerViewController->itemsPopover();
}

QPushButton *VORTAChooseDestinationWindowController::chooseButton() const
{
    return m_footerViewController->chooseButton();
}

QPushButton *VORTAChooseDestinationWindowController::cancelButton() const
{
    return m_footerViewController->cancelButton();
}

} // namespace ferrow
