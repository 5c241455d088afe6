/*
 * Builds the folder chooser's window and keeps it in step with the store. A chooser state goes
 * through chooserStateDidChange(), which feeds three view models and copies their results into the
 * header, the folder tree and the Choose button. Selecting, choosing, cancelling and opening an
 * unloaded folder travel the other way, as actions. Tree rows carry just a node id, so the
 * handlers look the node up again in the outline view model under its parent's key. m_syncing
 * marks tree changes made by the code itself, and m_dismissing a close begun by dismiss().
 */
#include "vorta/view/choose-destination/VORTAChooseDestinationWindowController.h"

#include "vorta/Redux/State/AppState.h"

#include "localization/L10n.h"

#include "core/Log.h"
#include "ui/FileIcon.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// The item data slot with the node's id, the link from a tree row back to its DestinationNode.
// makeItem() writes it; syncChildren(), itemForNode() and the outline handlers read it.
constexpr int NodeIDRole = Qt::UserRole;
constexpr int IconSize = 48;

QIcon folderIcon(const DestinationNode &node)
{
    return QApplication::style()->standardIcon(node.id() == DestinationNode::MyFolderID ? QStyle::SP_DirHomeIcon : QStyle::SP_DirIcon);
}

} // namespace

// The order matters: widgets first, then signals, then the subscription, because
// chooserStateDidChange() writes to the labels, the tree and the Choose button and needs them to
// exist. Without a store the window is still built, but stays empty with Choose disabled.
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

    // Header: the files to upload.
    m_thumbnailImageView = new QLabel(window);
    m_thumbnailImageView->setFixedSize(IconSize, IconSize);
    m_filenameLabel = new QLabel(window);
    // Plain text shows a file name as it is; by default a QLabel would render a name such as
    // "<b>a</b>" as markup.
    m_filenameLabel->setTextFormat(Qt::PlainText);
    m_filenameLabel->setWordWrap(false);
    m_filenameLabel->setMinimumWidth(0);
    QFont bold = m_filenameLabel->font();
    bold.setBold(true);
    m_filenameLabel->setFont(bold);
    m_descriptionLabel = new QLabel(window);
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    m_showItemsButton = new QPushButton(L10n::vortaChooseDestinationItemsShow(), window);
    auto *names = new QVBoxLayout;
    names->addWidget(m_filenameLabel);
    names->addWidget(m_descriptionLabel);
    auto *header = new QHBoxLayout;
    header->addWidget(m_thumbnailImageView);
    header->addLayout(names, 1);
    header->addWidget(m_showItemsButton, 0, Qt::AlignVCenter);

    // Outline: the folders that can receive them.
    m_titleLabel = new QLabel(L10n::vortaChooseDestinationOutlineTitle(), window);
    m_outlineView = new QTreeWidget(window);
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setColumnCount(1);
    m_outlineView->setUniformRowHeights(true);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setIconSize(QSize(16, 16));

    // Footer.
    m_chooseButton = new QPushButton(L10n::vortaChooseDestinationChooseButton(), window);
    // Disabled until a state arrives whose selected folder the footer view model accepts.
    m_chooseButton->setEnabled(false);
    m_chooseButton->setDefault(true);
    m_cancelButton = new QPushButton(L10n::cancel(), window);
    auto *footer = new QHBoxLayout;
    footer->addStretch();
    footer->addWidget(m_cancelButton);
    footer->addWidget(m_chooseButton);

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(header);
    layout->addSpacing(8);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_outlineView, 1);
    layout->addLayout(footer);
    setWindow(window, true);

    connect(m_showItemsButton, &QPushButton::clicked, this, &VORTAChooseDestinationWindowController::showItemsAction);
    connect(m_outlineView, &QTreeWidget::itemExpanded, this, &VORTAChooseDestinationWindowController::outlineWillExpand);
    connect(m_outlineView, &QTreeWidget::itemSelectionChanged, this, &VORTAChooseDestinationWindowController::outlineSelectionDidChange);
    connect(m_chooseButton, &QPushButton::clicked, this, &VORTAChooseDestinationWindowController::chooseAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &VORTAChooseDestinationWindowController::cancelAction);
    // Closed by its title bar: the same as Cancel, so the store lets the chooser go.
    connect(this, &WindowController::windowWillClose, this, [this] {
        // dismiss() sets the flag before it runs the base class's dismissal, so a close that comes
        // from there does not ask the store to close the chooser a second time.
        if (!m_dismissing)
            dispatch(makeAction(AppStateAction::CloseVORTAChooseDestinationWindow{}));
    });

    if (m_appStore) {
        m_subscription = m_appStore->subscribe<VORTAChooseDestinationState>(
            [](const AppState &state) { return state.vortaChooseDestinationState; },
            [this](const VORTAChooseDestinationState &state) { chooserStateDidChange(state); });
        // Fills the window from the state the store already holds, so that it need not wait for
        // the next change.
        if (const auto &state = m_appStore->state())
            chooserStateDidChange(state->vortaChooseDestinationState);
    }
}

VORTAChooseDestinationWindowController::~VORTAChooseDestinationWindowController()
{
    // The popover deletes itself when closed, which empties the QPointer; only one that still
    // exists is deleted here.
    if (m_itemsPopover)
        delete m_itemsPopover.data();
}

VORTAChooseDestinationWindowController *VORTAChooseDestinationWindowController::instantiate(const VORTAWindowDependency &dependency)
{
    return new VORTAChooseDestinationWindowController(dependency);
}

// The flag goes first, so that the close handler stays quiet. The subscription is cancelled next,
// so that no further state is delivered to a window being taken down, and the popover is closed
// before the base class does the rest.
void VORTAChooseDestinationWindowController::dismiss()
{
    LOG_INFO(QStringLiteral("[VORTAChooseDestinationWindowController] dismiss window controller."));
    m_dismissing = true;
    m_subscription.cancel();
    if (m_itemsPopover)
        m_itemsPopover->close();
    WindowController::dismiss();
}

// Without a store the action is dropped, so the handlers can call this unconditionally.
void VORTAChooseDestinationWindowController::dispatch(Action action)
{
    if (m_appStore)
        m_appStore->dispatch(std::move(action));
}

void VORTAChooseDestinationWindowController::chooserStateDidChange(const VORTAChooseDestinationState &state)
{
    updateHeader(state);
    updateOutline(state);
    m_footerViewModel.update(state);
    m_chooseButton->setEnabled(m_footerViewModel.shouldEnableChooseButton());
}

void VORTAChooseDestinationWindowController::updateHeader(const VORTAChooseDestinationState &state)
{
    // A copy, not a reference: thumbnailURL() refers to a member that update() may overwrite, and
    // the comparison below needs the old value.
    const std::optional<QUrl> shown = m_headerViewModel.thumbnailURL();
    m_headerViewModel.update(state);
    // The icon is fetched when the file changes, or again while the label still has no pixmap.
    // Other states leave it alone, which spares an icon lookup on each one.
    if (m_headerViewModel.thumbnailURL() != shown || (shown && m_thumbnailImageView->pixmap().isNull())) {
        const auto &url = m_headerViewModel.thumbnailURL();
        m_thumbnailImageView->setPixmap(url ? QPixmap::fromImage(FileIcon::fileIconImageForURL(*url, QSize(IconSize, IconSize)))
                                            : QPixmap());
    }
    m_filenameLabel->setText(m_headerViewModel.filenameLabelText());
    m_filenameLabel->setToolTip(m_headerViewModel.filenameLabelText());
    m_descriptionLabel->setText(m_headerViewModel.descriptionLabelText());
}

// Without a reload the rows are not touched, so the user's open folders and selection stay as they
// are.
void VORTAChooseDestinationWindowController::updateOutline(const VORTAChooseDestinationState &state)
{
    const auto change = m_outlineViewModel.update(state);
    if (!change.reload)
        return;
    // Opening rows below emits itemExpanded. With the flag set outlineWillExpand() ignores it and
    // does not treat it as a request by the user.
    m_syncing = true;
    // Rows come before expansion: a folder whose children have just arrived can open only once
    // they are in the tree, and itemForNode() finds only rows that exist.
    syncChildren(nullptr, std::nullopt);
    for (const QString &id : change.expand) {
        if (QTreeWidgetItem *item = itemForNode(id))
            item->setExpanded(true);
    }
    m_syncing = false;
}

// The item has no parent yet; the caller must add it to the tree, which then owns it.
QTreeWidgetItem *VORTAChooseDestinationWindowController::makeItem(const DestinationNode &node) const
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, VORTAChooseDestinationOutlineViewModel::displayName(node));
    // The full name, including a leading dot that the row's text leaves out.
    item->setToolTip(0, node.name());
    item->setIcon(0, folderIcon(node));
    item->setData(0, NodeIDRole, node.id());
    item->setSizeHint(0, QSize(-1, VORTAChooseDestinationOutlineViewModel::RowHeight));
    if (VORTAChooseDestinationOutlineViewModel::acceptsUpload(node)) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The arrow is shown before the children are known, since opening the row is what makes
        // them load.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    } else {
        // Dimmed, never opened nor selected.
        item->setFlags(Qt::NoItemFlags);
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
    return item;
}

// Compares one level of rows with its list and then goes down into each child. A null parent goes
// with no node and means the top level. A matching level keeps its items, and with them their
// expansion and selection; a single difference replaces the whole level. With rows a, b and a list
// a, c the second id differs, so both rows are made anew.
void VORTAChooseDestinationWindowController::syncChildren(QTreeWidgetItem *parent, const std::optional<DestinationNode> &node)
{
    const auto &nodeDict = m_outlineViewModel.nodeDict();
    const QString key = node ? node->id() : VORTAChooseDestinationState::RootKey;
    // value() gives an empty list for a folder not loaded yet, so such a row has nothing to add
    // and the recursion ends there.
    const QList<DestinationNode> children = nodeDict.value(key);
    const int shown = parent ? parent->childCount() : m_outlineView->topLevelItemCount();
    const auto shownAt = [&](int index) { return parent ? parent->child(index) : m_outlineView->topLevelItem(index); };

    bool same = shown == children.size();
    for (int index = 0; same && index < shown; ++index) {
        const QTreeWidgetItem *item = shownAt(index);
        const DestinationNode &child = children.at(index);
        // Besides the id, the shown name and the upload permission count, so a renamed folder or
        // one whose permission changed is drawn again.
        same = item->data(0, NodeIDRole).toString() == child.id()
            && item->text(0) == VORTAChooseDestinationOutlineViewModel::displayName(child)
            && item->flags().testFlag(Qt::ItemIsEnabled) == VORTAChooseDestinationOutlineViewModel::acceptsUpload(child);
    }
    if (!same) {
        if (parent) {
            // takeChildren() hands the items over to the caller, so they have to be deleted here;
            // clear() deletes its own.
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
    // Loaded and empty: the arrow goes away, as there is nothing to open. The contains() test
    // tells this from a folder not loaded yet, whose list is empty as well but which must keep its
    // arrow.
    if (parent && node && nodeDict.contains(key) && children.isEmpty())
        parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // Done for unchanged levels too, because the new list may belong to a deeper folder. The rows
    // are fetched by index again, since the ones compared above may have been replaced.
    for (int index = 0; index < children.size(); ++index)
        syncChildren(shownAt(index), children.at(index));
}

// Walks the whole tree, closed branches included, and returns null when no row has the id.
QTreeWidgetItem *VORTAChooseDestinationWindowController::itemForNode(const QString &nodeID) const
{
    for (QTreeWidgetItemIterator it(m_outlineView); *it; ++it) {
        if ((*it)->data(0, NodeIDRole).toString() == nodeID)
            return *it;
    }
    return nullptr;
}

// Runs after the row has opened, so refusing means closing it again. For an unloaded folder "7"
// the row closes and LoadSubNodes{"7"} is dispatched; when its list arrives, updateOutline() finds
// "7" among the folders to expand and opens the row.
void VORTAChooseDestinationWindowController::outlineWillExpand(QTreeWidgetItem *item)
{
    if (m_syncing)
        return;
    const QString id = item->data(0, NodeIDRole).toString();
    const QString parentKey = item->parent() ? item->parent()->data(0, NodeIDRole).toString() : VORTAChooseDestinationState::RootKey;
    // A copy of the list, so the iterator found in it stays valid while the action is dispatched.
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
    // Replacing rows can empty the selection. Nothing is dispatched then, so the store keeps the
    // folder it had.
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *item = selected.first();
    const QString parentKey = item->parent() ? item->parent()->data(0, NodeIDRole).toString() : VORTAChooseDestinationState::RootKey;
    const QString id = item->data(0, NodeIDRole).toString();
    for (const DestinationNode &node : m_outlineViewModel.nodeDict().value(parentKey)) {
        if (node.id() != id)
            continue;
        // The Choose button is not touched here: it follows the footer view model once the store
        // answers the action with a new state.
        m_outlineViewModel.setSelectedNode(node);
        LOG_DEBUG(QStringLiteral("[VORTAChooseDestinationOutlineVC] node: ") + node.description());
        dispatch(makeAction(VORTAChooseDestinationStateAction::SelectionNodeDidChange{node}));
        return;
    }
}

void VORTAChooseDestinationWindowController::showItemsAction()
{
    // A second click closes the open popover. Otherwise a new one is built each time, so it lists
    // the files the header has at that moment.
    if (m_itemsPopover && m_itemsPopover->isVisible()) {
        m_itemsPopover->close();
        return;
    }
    const QList<QUrl> &urls = m_headerViewModel.fileURLs();
    auto *popover = new QFrame(window(), Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes it must not reach the button and open it again.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    popover->setFrameShape(QFrame::StyledPanel);
    auto *list = new QListWidget(popover);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setIconSize(QSize(24, 24));
    for (const QUrl &url : urls)
        new QListWidgetItem(QIcon(QPixmap::fromImage(FileIcon::fileIconImageForURL(url, QSize(24, 24)))), url.fileName(), list);
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(list);
    popover->resize(VORTAChooseDestinationHeaderViewModel::popoverWidth(),
                    VORTAChooseDestinationHeaderViewModel::popoverHeight(int(urls.size())));
    // Its top left corner meets the button's top right one, in screen coordinates as a popup
    // needs.
    popover->move(m_showItemsButton->mapToGlobal(QPoint(m_showItemsButton->width(), 0)));
    m_itemsPopover = popover;
    popover->show();
}

void VORTAChooseDestinationWindowController::chooseAction()
{
    const auto &selected = m_footerViewModel.selectedNode();
    if (!selected) {
        LOG_ERROR(QStringLiteral("[VORTAChooseDestinationFooterVC] chooseAction() | viewModel.selectedNode is nil."));
        return;
    }
    // The folder is sent before the request to close, so the store has the choice when it lets the
    // chooser go. The window is not closed here but left to the store.
    const DestinationNode node = *selected;
    dispatch(makeAction(VORTAChooseDestinationStateAction::Choose{node}));
    dispatch(makeAction(AppStateAction::CloseVORTAChooseDestinationWindow{}));
}

void VORTAChooseDestinationWindowController::cancelAction()
{
    dispatch(makeAction(AppStateAction::CloseVORTAChooseDestinationWindow{}));
}

} // namespace ferrow
