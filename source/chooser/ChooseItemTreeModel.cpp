/*
 * Serves a folder tree to a Qt view and fills it one folder at a time. An unfetched node holds a
 * single loading row; willExpand recognises it, waits on the clock, and fetch asks the lister,
 * whose answer ends in apply or fail. Each node is owned by its parent's children (roots by
 * m_roots), while model indexes and m_nodes hold raw pointers, so nodes may only be dropped
 * together with their m_nodes entries and inside the matching model notifications. Delayed work
 * carries a generation and a serial instead of a pointer, and liveNode turns these back into a
 * node.
 */
#include "chooser/ChooseItemTreeModel.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"
#include "support/localization/L10n.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QJsonArray>
#include <QThread>
#include <QUuid>

FERROW_LOG_TAG("ChooseItemTreeModel");

namespace ferrow {

const QString ChooseItemTreeModel::MyFolderID = QStringLiteral("01");
const QString ChooseItemTreeModel::ProjectsID = QStringLiteral("02");

ChooseItemTreeModel::ChooseItemTreeModel(std::shared_ptr<Clock> clock, Lister lister, QObject *parent)
    : QAbstractItemModel(parent)
    , m_clock(std::move(clock))
    , m_lister(lister ? std::move(lister) : restClientLister(kvt::KVTRestClient::sharedClient()))
{
    reset();
}

ChooseItemTreeModel::~ChooseItemTreeModel() = default;

ChooseItemTreeModel::Lister ChooseItemTreeModel::restClientLister(kvt::KVTRestClient &client)
{
    // The client is captured by reference, so it has to outlive the lister and the model that
    // holds it.
    return [&client](const QString &folderID, std::function<void(const QJsonValue &)> success,
                     std::function<void(const Error &)> failure) {
        client.folderNodesWithID(folderID, std::move(success), std::move(failure));
    };
}

// Enters the node in m_nodes before the caller has placed it in the tree; whoever destroys the
// node must erase its serial too. Serials keep counting across resets, so a late answer cannot
// match a newer node.
std::unique_ptr<ChooseItemTreeModel::Node> ChooseItemTreeModel::makeNode(const QString &ID, const QString &title,
                                                                         MCSNodeType type, bool isLoading,
                                                                         Node *parent)
{
    auto node = std::make_unique<Node>();
    node->ID = ID;
    node->title = title;
    node->type = type;
    node->isLoading = isLoading;
    node->parent = parent;
    node->serial = ++m_nextSerial;
    m_nodes.emplace(node->serial, node.get());
    return node;
}

std::unique_ptr<ChooseItemTreeModel::Node> ChooseItemTreeModel::makePlaceholder(Node *parent)
{
    // A fresh UUID keeps a loading row from being mistaken for a real folder when looking up by
    // ID.
    return makeNode(QUuid::createUuid().toString(QUuid::WithoutBraces), L10n::commentWindowMessagesLabelLoading(),
                    MCSNodeType::file, true, parent);
}

void ChooseItemTreeModel::reset()
{
    beginResetModel();
    // From here liveNode turns away callbacks of the earlier tree, including one already queued to
    // this thread that clearing the timers could not recall.
    ++m_generation;
    m_timers.clear();
    m_roots.clear();
    m_nodes.clear();
    m_roots.push_back(makeNode(MyFolderID, L10n::itemTreeRootNodeNameMyFolder(), MCSNodeType::folder, false, nullptr));
    m_roots.push_back(makeNode(ProjectsID, L10n::itemTreeRootNodeNameProjects(), MCSNodeType::folder, false, nullptr));
    for (auto &root : m_roots)
        root->children.push_back(makePlaceholder(root.get()));
    endResetModel();
}

void ChooseItemTreeModel::willExpand(const QModelIndex &index)
{
    Node *target = const_cast<Node *>(node(index));
    // The first child tells the state: a loading row means not fetched yet, a real node means the
    // children are known. The fetching flag covers the time between, so folding and reopening a
    // folder during the delay starts no second request.
    if (!target || target->children.empty() || !target->children.front()->isLoading || target->fetching)
        return;
    target->fetching = true;
    // Plain numbers are captured because a reset during the delay destroys the node that target
    // points to.
    const quint64 generation = m_generation;
    const quint64 serial = target->serial;
    m_timers.push_back(m_clock->singleShot(FetchDelay, [this, generation, serial] {
        // Queued back to the model's thread, whichever thread the clock fires on.
        if (QThread::currentThread() == thread())
            fetch(generation, serial);
        else
            dispatchTo(this, [this, generation, serial] { fetch(generation, serial); });
    }));
}

// Gives null when the tree was reset or the node has been removed since the numbers were taken;
// callers then drop their work silently.
ChooseItemTreeModel::Node *ChooseItemTreeModel::liveNode(quint64 generation, quint64 serial) const
{
    if (generation != m_generation)
        return nullptr;
    const auto found = m_nodes.find(serial);
    return found == m_nodes.end() ? nullptr : found->second;
}

void ChooseItemTreeModel::fetch(quint64 generation, quint64 serial)
{
    Node *target = liveNode(generation, serial);
    if (!target)
        return;
    TLOG_DEBUG(QStringLiteral("start fetching from web server"));
    // Copied now, so the answer is filtered by the direction in force when the request went out,
    // even if setBehavior is called meanwhile.
    const TransferBehavior behavior = m_behavior;
    // The answer may come after the model is gone; the guarded pointer is then null and both
    // callbacks do nothing.
    QPointer<ChooseItemTreeModel> self(this);
    m_lister(
        target->ID,
        [self, generation, serial, behavior](const QJsonValue &answer) {
            Node *node = self ? self->liveNode(generation, serial) : nullptr;
            if (!node)
                return;
            // No value means a malformed answer and becomes an error; an empty list is a valid
            // answer and goes to apply.
            if (const auto nodes = filteredNodes(behavior, answer))
                self->apply(node, *nodes);
            else
                self->fail(node, kvt::makeError(kvt::FerrowRestClientError::invalidResponse));
        },
        [self, generation, serial](const Error &error) {
            if (Node *node = self ? self->liveNode(generation, serial) : nullptr)
                self->fail(node, error);
        });
}

std::optional<std::vector<MCSNode>> ChooseItemTreeModel::filteredNodes(TransferBehavior behavior,
                                                                       const QJsonValue &answer)
{
    if (!answer.isArray())
        return std::nullopt;
    const QJsonArray entries = answer.toArray();
    // One entry that is not an object rejects the whole listing, so a damaged answer never shows
    // up as a shorter folder.
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            return std::nullopt;
    }
    std::vector<MCSNode> kept;
    for (MCSNode &node : MCSNode::nodesWithEntries(entries)) {
        // An upload needs a folder as its destination, so files are left out in that direction.
        if (behavior == TransferBehavior::upload && node.type() == MCSNodeType::file)
            continue;
        // A node that carries no permissions is kept; only an explicit refusal drops it. A folder
        // with download but no upload permission is listed for a download and missing for an
        // upload.
        if (const auto &permissions = node.myPermissions()) {
            const bool allowed =
                behavior == TransferBehavior::upload ? permissions->canUpload() : permissions->canDownload();
            if (!allowed)
                continue;
        }
        kept.push_back(std::move(node));
    }
    return kept;
}

void ChooseItemTreeModel::apply(Node *node, const std::vector<MCSNode> &nodes)
{
    node->fetching = false;
    const QModelIndex parentIndex = indexOf(node);
    // The loading row is left in place, so opening the folder again asks the service again.
    if (nodes.empty()) {
        Q_EMIT collapseRequested(parentIndex);
        return;
    }
    // The loading row goes and the children come by row changes under the folder: a reset
    // would fold up every open folder of the tree.
    beginRemoveRows(parentIndex, 0, int(node->children.size()) - 1);
    // Must come before clear(), which destroys the nodes and would leave dangling pointers in
    // m_nodes. One level is enough, since only the loading row is here and it has no children.
    for (const auto &child : node->children)
        m_nodes.erase(child->serial);
    node->children.clear();
    endRemoveRows();

    // Built aside, because node->children may change only between beginInsertRows and
    // endInsertRows. The list is not empty at this point, so the last row is at least 0.
    std::vector<std::unique_ptr<Node>> children;
    for (const MCSNode &entry : nodes) {
        auto child = makeNode(entry.identifier().value_or(QString()), entry.name().value_or(QString()), entry.type(),
                              false, node);
        child->children.push_back(makePlaceholder(child.get()));
        children.push_back(std::move(child));
    }
    beginInsertRows(parentIndex, 0, int(children.size()) - 1);
    node->children = std::move(children);
    endInsertRows();
}

// The loading row stays and fetching is cleared before the signals, so the folder can be tried
// again, even from a slot.
void ChooseItemTreeModel::fail(Node *node, const Error &error)
{
    node->fetching = false;
    TLOG_ERROR(QStringLiteral("%1").arg(error.localizedDescription()));
    Q_EMIT collapseRequested(indexOf(node));
    Q_EMIT fetchFailed(error);
}

// The projects root is refused both ways. The my-folder root is accepted as an upload destination
// but not as an item to download: "01" gives true for upload and false for download.
bool ChooseItemTreeModel::canTransfer(TransferBehavior behavior, const Node *node)
{
    if (!node || node->isLoading || node->ID == ProjectsID)
        return false;
    return behavior == TransferBehavior::upload || node->ID != MyFolderID;
}

// An index of another model carries a foreign internal pointer, so the model is compared before
// the cast.
const ChooseItemTreeModel::Node *ChooseItemTreeModel::node(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this ? static_cast<const Node *>(index.internalPointer()) : nullptr;
}

// Nodes do not store their row; it is found by searching the siblings, so it stays right after
// rows change.
QModelIndex ChooseItemTreeModel::indexOf(const Node *node) const
{
    if (!node)
        return {};
    const auto &siblings = node->parent ? node->parent->children : m_roots;
    for (size_t row = 0; row < siblings.size(); ++row) {
        if (siblings[row].get() == node)
            return createIndex(int(row), 0, const_cast<Node *>(node));
    }
    return {};
}

// Searches every live node, fetched at any depth, in no particular order. If two nodes share an
// ID, either may be returned.
QModelIndex ChooseItemTreeModel::indexOfID(const QString &ID) const
{
    for (const auto &[serial, node] : m_nodes) {
        if (node->ID == ID)
            return indexOf(node);
    }
    return {};
}

QModelIndex ChooseItemTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // A null owner means the top level only when the parent is invalid; a valid parent that node()
    // refuses gets no index.
    const Node *owner = node(parent);
    if (parent.isValid() && !owner)
        return {};
    const auto &rows = owner ? owner->children : m_roots;
    if (row >= int(rows.size()))
        return {};
    return createIndex(row, 0, rows[size_t(row)].get());
}

QModelIndex ChooseItemTreeModel::parent(const QModelIndex &child) const
{
    const Node *n = node(child);
    // Roots have no parent node, and indexOf answers null with an invalid index, which is how Qt
    // marks top-level rows.
    return n ? indexOf(n->parent) : QModelIndex();
}

int ChooseItemTreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only the first column has children.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(m_roots.size());
    const Node *n = node(parent);
    return n ? int(n->children.size()) : 0;
}

int ChooseItemTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ChooseItemTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_roots.empty();
    // Files keep a loading row too, but never show a disclosure triangle.
    const Node *n = node(parent);
    return n && n->type == MCSNodeType::folder && !n->children.empty();
}

QVariant ChooseItemTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *n = node(index);
    if (!n)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return n->title;
    case NodeIDRole:
        return n->ID;
    case IsLoadingRole:
        return n->isLoading;
    case IsFolderRole:
        return n->type == MCSNodeType::folder;
    default:
        return {};
    }
}

} // namespace ferrow
