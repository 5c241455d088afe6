#include "browsing/project/ProjectsViewModel.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

namespace ferrow {

namespace {

// internalId of an index: 0 for top-level rows, 1 + the parent's item for project rows.
constexpr quintptr TopLevelId = 0;

quintptr childIdOf(ProjectTopLevelItem parent)
{
    return 1 + quintptr(parent);
}

} // namespace

ProjectOutlineViewNode::ProjectOutlineViewNode(ProjectsRepository::VolumePtr volume)
    : m_volume(std::move(volume))
{
    if (!m_volume)
        qFatal("ProjectOutlineViewNode: a node needs a volume");
}

QString ProjectOutlineViewNode::description() const
{
    return QStringLiteral("<ProjectOutlineViewNode :{ %1, %2 }>")
        .arg(m_volume->identifier() ? m_volume->identifier()->toString() : QStringLiteral("nil"),
             m_volume->displayName().value_or(QString()));
}

bool operator==(const ProjectOutlineViewNode &a, const ProjectOutlineViewNode &b)
{
    return a.m_volume->identifier() == b.m_volume->identifier();
}

ProjectsViewModel::ProjectsViewModel(ProjectsRepository &repository, QObject *parent)
    : QAbstractItemModel(parent)
    , m_repository(repository)
{
}

ProjectsViewModel::~ProjectsViewModel() = default;

void ProjectsViewModel::reloadNodes()
{
    beginResetModel();
    const auto &volumes = m_repository.filtered();
    m_myFolder.reset();
    m_quickAccessProjects.clear();
    m_allProjects.clear();
    if (!volumes.empty()) {
        // The home volume is always the first of the list; filtered out, there is no My folder.
        if (volumes.front()->homeVolume())
            m_myFolder.emplace(volumes.front());
        m_allProjects.reserve(volumes.size());
        for (const auto &volume : volumes) {
            if (volume->quickAccess())
                m_quickAccessProjects.emplace_back(volume);
            if (!volume->homeVolume())
                m_allProjects.emplace_back(volume);
        }
    }
    m_topLevelItems.clear();
    if (m_myFolder)
        m_topLevelItems.push_back(ProjectTopLevelItem::myFolder);
    if (!m_allProjects.empty())
        m_topLevelItems.push_back(ProjectTopLevelItem::allProjects);
    if (!m_quickAccessProjects.empty())
        m_topLevelItems.push_back(ProjectTopLevelItem::quickAccess);
    endResetModel();
}

void ProjectsViewModel::requestReload(bool expandQuickAccess)
{
    Q_EMIT shouldReloadDataAndExpandQuickAccess(expandQuickAccess);
}

bool ProjectsViewModel::filterTextDidChange(const QString &text)
{
    if (m_loadingState != LoadingState::completed)
        return false;
    m_repository.setFilterString(text);
    reloadNodes();
    requestReload(false);
    return true;
}

const std::vector<ProjectOutlineViewNode> *ProjectsViewModel::childrenOf(ProjectTopLevelItem item) const
{
    switch (item) {
    case ProjectTopLevelItem::allProjects:
        return &m_allProjects;
    case ProjectTopLevelItem::quickAccess:
        return &m_quickAccessProjects;
    case ProjectTopLevelItem::myFolder:
        break;
    }
    return nullptr;
}

QModelIndex ProjectsViewModel::indexOfTopLevelItem(ProjectTopLevelItem item) const
{
    const auto found = std::find(m_topLevelItems.begin(), m_topLevelItems.end(), item);
    if (found == m_topLevelItems.end())
        return {};
    return createIndex(int(found - m_topLevelItems.begin()), 0, TopLevelId);
}

std::optional<ProjectTopLevelItem> ProjectsViewModel::topLevelItemAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() != TopLevelId)
        return std::nullopt;
    if (index.row() < 0 || size_t(index.row()) >= m_topLevelItems.size())
        return std::nullopt;
    return m_topLevelItems[size_t(index.row())];
}

std::optional<ProjectOutlineViewNode> ProjectsViewModel::nodeAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    if (index.internalId() == TopLevelId) {
        if (topLevelItemAt(index) == ProjectTopLevelItem::myFolder)
            return m_myFolder;
        return std::nullopt;
    }
    const auto *children = childrenOf(ProjectTopLevelItem(index.internalId() - 1));
    if (!children || index.row() < 0 || size_t(index.row()) >= children->size())
        return std::nullopt;
    return (*children)[size_t(index.row())];
}

bool ProjectsViewModel::isGroupItem(const QModelIndex &index) const
{
    const auto item = topLevelItemAt(index);
    return item == ProjectTopLevelItem::allProjects || item == ProjectTopLevelItem::quickAccess;
}

void ProjectsViewModel::selectIndex(const QModelIndex &index)
{
    const auto node = nodeAt(index);
    if (!node)
        return;
    LOG_DEBUG(QStringLiteral("node: ") + node->description());
    m_selectedNode = node;
    Q_EMIT selectedNodeDidChange(*node);
}

std::optional<MCSVolume> ProjectsViewModel::volumeToOpen(const QModelIndex &index) const
{
    const auto node = nodeAt(index);
    if (!node)
        return std::nullopt;
    const MCSVolume &volume = node->volume();
    if (!volume.homeVolume() && !(volume.myPermissions() && volume.myPermissions()->canDownload()))
        return std::nullopt;
    return volume;
}

QModelIndex ProjectsViewModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return size_t(row) < m_topLevelItems.size() ? createIndex(row, 0, TopLevelId) : QModelIndex();
    const auto item = topLevelItemAt(parent);
    if (!item)
        return {};
    const auto *children = childrenOf(*item);
    if (!children || size_t(row) >= children->size())
        return {};
    return createIndex(row, 0, childIdOf(*item));
}

QModelIndex ProjectsViewModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == TopLevelId)
        return {};
    return indexOfTopLevelItem(ProjectTopLevelItem(child.internalId() - 1));
}

int ProjectsViewModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_topLevelItems.size());
    const auto item = topLevelItemAt(parent);
    if (!item)
        return 0;
    const auto *children = childrenOf(*item);
    return children ? int(children->size()) : 0;
}

int ProjectsViewModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ProjectsViewModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant ProjectsViewModel::data(const QModelIndex &index, int role) const
{
    if (const auto item = topLevelItemAt(index); item && *item != ProjectTopLevelItem::myFolder) {
        switch (role) {
        case Qt::DisplayRole:
            return *item == ProjectTopLevelItem::allProjects ? L10n::projectLabelAllProjects()
                                                             : L10n::projectLabelQuickAccess();
        case IsGroupRole:
            return true;
        default:
            return {};
        }
    }
    const auto node = nodeAt(index);
    if (!node)
        return {};
    const bool isMyFolder = index.internalId() == TopLevelId;
    switch (role) {
    case Qt::DisplayRole:
        return isMyFolder ? L10n::projectLabelHomeFolder() : node->volume().displayName().value_or(QString());
    case ImageNameRole:
        if (isMyFolder)
            return QStringLiteral("myfolder");
        return longLongValue(node->volume().volumeType()) == 2 ? QStringLiteral("archive")
                                                                : QStringLiteral("appprojecticon");
    case IsGroupRole:
        return false;
    default:
        return {};
    }
}

Qt::ItemFlags ProjectsViewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (isGroupItem(index))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace ferrow
