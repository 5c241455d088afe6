#pragma once

#include "browsing/project/ProjectsRepository.h"

#include "support/utility/BehaviorRelay.h"

#include <QAbstractItemModel>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

// The outline's top-level rows, in the order they appear.
enum class ProjectTopLevelItem { myFolder, allProjects, quickAccess };

// One project row. Rows of the same project are equal (compared by volume identifier), so a
// project listed under All projects and under Quick access is one selection.
class ProjectOutlineViewNode
{
public:
    explicit ProjectOutlineViewNode(ProjectsRepository::VolumePtr volume);

    const MCSVolume &volume() const { return *m_volume; }
    // "<ProjectOutlineViewNode :{ <identifier>, <display name> }>"
    QString description() const;

    friend bool operator==(const ProjectOutlineViewNode &a, const ProjectOutlineViewNode &b);

private:
    ProjectsRepository::VolumePtr m_volume;
};

// The projects outline as an item model over the window's repository:
//
//   My folder              the home volume, when it is the first volume the filter keeps
//   All projects  (group)  every volume but the home volume, in list order
//   Quick access  (group)  the volumes the user marked for quick access, in list order
//
// A top-level row appears only when it has something to show. Group rows cannot be selected;
// My folder and project rows can. The model answers without widgets: the outline view shows it,
// and tests and the benchmark drive it directly. Main thread only.
class ProjectsViewModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum class LoadingState { initial, loading, completed };

    enum Role {
        // The name of the row's template image: "myfolder", "archive" (volume type 2) or
        // "appprojecticon"; none for group rows.
        ImageNameRole = Qt::UserRole + 1,
        // True for the All projects and Quick access rows.
        IsGroupRole,
    };

    explicit ProjectsViewModel(ProjectsRepository &repository, QObject *parent = nullptr);
    ~ProjectsViewModel() override;

    ProjectsRepository &projectsRepository() const { return m_repository; }

    LoadingState loadingState() const { return m_loadingState; }
    void setLoadingState(LoadingState state) { m_loadingState = state; }

    // False shows the loading overlay over the outline (and disables the filter), true hides it.
    BehaviorRelay<bool> &shouldHideProgressIndicator() { return m_shouldHideProgressIndicator; }

    // Rebuilds the rows from the repository's filtered list (a model reset).
    void reloadNodes();
    // Tells the outline to reload; with `expandQuickAccess` it also opens Quick access.
    void requestReload(bool expandQuickAccess);

    // The filter field's text changed: once loading has completed, filters, rebuilds and asks
    // for a reload without expanding. Answers whether it filtered.
    bool filterTextDidChange(const QString &text);

    const std::vector<ProjectTopLevelItem> &topLevelItems() const { return m_topLevelItems; }
    const std::optional<ProjectOutlineViewNode> &myFolder() const { return m_myFolder; }
    const std::vector<ProjectOutlineViewNode> &quickAccessProjects() const { return m_quickAccessProjects; }
    const std::vector<ProjectOutlineViewNode> &allProjects() const { return m_allProjects; }

    QModelIndex indexOfTopLevelItem(ProjectTopLevelItem item) const;
    std::optional<ProjectTopLevelItem> topLevelItemAt(const QModelIndex &index) const;
    // The project of a My folder or project row; none for group rows.
    std::optional<ProjectOutlineViewNode> nodeAt(const QModelIndex &index) const;
    bool isGroupItem(const QModelIndex &index) const;

    // A row was selected: My folder and project rows become the selected node, which is
    // announced; other rows change nothing.
    void selectIndex(const QModelIndex &index);
    const std::optional<ProjectOutlineViewNode> &selectedNode() const { return m_selectedNode; }

    // The project a double click on `index` opens: that row's own project, when it is the home
    // folder or the user may download from it; none for group rows, empty space and projects
    // the user may not open.
    std::optional<MCSVolume> volumeToOpen(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Height of every row, in pixels.
    static constexpr int RowHeight = 30;

Q_SIGNALS:
    void selectedNodeDidChange(const ferrow::ProjectOutlineViewNode &node);
    void shouldReloadDataAndExpandQuickAccess(bool expandQuickAccess);

private:
    const std::vector<ProjectOutlineViewNode> *childrenOf(ProjectTopLevelItem item) const;

    ProjectsRepository &m_repository;
    LoadingState m_loadingState = LoadingState::initial;
    BehaviorRelay<bool> m_shouldHideProgressIndicator{false};
    std::optional<ProjectOutlineViewNode> m_selectedNode;
    std::vector<ProjectTopLevelItem> m_topLevelItems;
    std::optional<ProjectOutlineViewNode> m_myFolder;
    std::vector<ProjectOutlineViewNode> m_quickAccessProjects;
    std::vector<ProjectOutlineViewNode> m_allProjects;
};

} // namespace ferrow
