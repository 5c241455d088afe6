#include "BrowsingTestSupport.h"

#include "browsing/project/ProjectsRepository.h"
#include "browsing/project/ProjectsViewModel.h"

#include "support/localization/L10n.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

MCSVolume project(qint64 id, const QString &name, bool quickAccess = false, bool canDownload = true, int type = 1)
{
    return MCSVolume(QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), QStringLiteral("owner_") + name},
        {QStringLiteral("name_without_prefix"), name},
        {QStringLiteral("volume_type"), type},
        {QStringLiteral("my_quick_access"), quickAccess},
        {QStringLiteral("my_permissions"), QJsonObject{{QStringLiteral("can_download"), canDownload}}},
    });
}

std::vector<MCSVolume> sampleVolumes()
{
    return {MCSVolume::homeVolume(QStringLiteral("kaito"), QStringLiteral("kaito")),
            project(1, QStringLiteral("Design Review"), true),
            project(2, QStringLiteral("デザイン資料")),
            project(3, QStringLiteral("Archive 2019"), true, false, 2),
            project(4, QStringLiteral("  spaced  "))};
}

QStringList names(const std::vector<ProjectsRepository::VolumePtr> &volumes)
{
    QStringList result;
    for (const auto &volume : volumes)
        result.append(volume->displayName().value_or(QString()));
    return result;
}

TEST(ProjectsRepositoryTest, FiltersByDisplayNameInListOrder)
{
    const QString home = L10n::projectLabelHomeFolder();
    // "デ" written as "テ" and the combining voiced sound mark: the same text, canonically.
    const QString decomposed = QString(QChar(0x30C6)) + QChar(0x3099) + QStringLiteral("ザイン");
    const struct
    {
        QString filter;
        QStringList kept;
    } cases[] = {
        {QString(), {home, QStringLiteral("Design Review"), QStringLiteral("デザイン資料"), QStringLiteral("Archive 2019"),
                     QStringLiteral("  spaced  ")}},
        {QStringLiteral("DESIGN"), {QStringLiteral("Design Review")}},
        {QStringLiteral("r"), {home, QStringLiteral("Design Review"), QStringLiteral("Archive 2019")}},
        {decomposed, {QStringLiteral("デザイン資料")}},
        {QStringLiteral("  s"), {QStringLiteral("  spaced  ")}},
        {home.left(3).toUpper(), {home}},
        {QStringLiteral("nothing like it"), {}},
    };
    ProjectsRepository repository;
    repository.setVolumes(sampleVolumes());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        repository.setFilterString(c.filter);
        EXPECT_EQ(names(repository.filtered()), c.kept);
    }
}

TEST(ProjectsRepositoryTest, NewVolumesKeepTheFilter)
{
    ProjectsRepository repository;
    repository.setFilterString(QStringLiteral("review"));
    repository.setVolumes(sampleVolumes());
    EXPECT_EQ(names(repository.filtered()), QStringList{QStringLiteral("Design Review")});
    EXPECT_EQ(repository.volumes().size(), 5u);
}

class ProjectsViewModelTest : public ::testing::Test
{
protected:
    void load(const std::vector<MCSVolume> &volumes)
    {
        m_repository.setVolumes(volumes);
        m_viewModel.setLoadingState(ProjectsViewModel::LoadingState::completed);
        m_viewModel.reloadNodes();
    }

    // Each top-level row's title and its children's titles.
    QStringList outline() const
    {
        QStringList rows;
        for (int row = 0; row < m_viewModel.rowCount(); ++row) {
            const QModelIndex top = m_viewModel.index(row, 0);
            rows.append(top.data().toString());
            for (int child = 0; child < m_viewModel.rowCount(top); ++child)
                rows.append(QStringLiteral("  ") + m_viewModel.index(child, 0, top).data().toString());
        }
        return rows;
    }

    ProjectsRepository m_repository;
    ProjectsViewModel m_viewModel{m_repository};
};

TEST_F(ProjectsViewModelTest, MyFolderAllProjectsAndQuickAccess)
{
    load(sampleVolumes());
    EXPECT_EQ(outline(), (QStringList{L10n::projectLabelHomeFolder(), L10n::projectLabelAllProjects(),
                                      QStringLiteral("  Design Review"), QStringLiteral("  デザイン資料"),
                                      QStringLiteral("  Archive 2019"), QStringLiteral("    spaced  "),
                                      L10n::projectLabelQuickAccess(), QStringLiteral("  Design Review"),
                                      QStringLiteral("  Archive 2019")}));
    const QModelIndex myFolder = m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::myFolder);
    const QModelIndex all = m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::allProjects);
    const QModelIndex quick = m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::quickAccess);
    EXPECT_TRUE(m_viewModel.flags(myFolder) & Qt::ItemIsSelectable);
    EXPECT_FALSE(m_viewModel.hasChildren(myFolder));
    for (const QModelIndex &group : {all, quick}) {
        EXPECT_FALSE(m_viewModel.flags(group) & Qt::ItemIsSelectable);
        EXPECT_TRUE(m_viewModel.isGroupItem(group));
    }
    EXPECT_EQ(m_viewModel.data(myFolder, ProjectsViewModel::ImageNameRole), QStringLiteral("myfolder"));
    EXPECT_EQ(m_viewModel.data(m_viewModel.index(0, 0, all), ProjectsViewModel::ImageNameRole), QStringLiteral("appprojecticon"));
    EXPECT_EQ(m_viewModel.data(m_viewModel.index(2, 0, all), ProjectsViewModel::ImageNameRole), QStringLiteral("archive"));
    // A project in both groups is one node.
    EXPECT_EQ(m_viewModel.nodeAt(m_viewModel.index(0, 0, all)), m_viewModel.nodeAt(m_viewModel.index(0, 0, quick)));
    EXPECT_EQ(m_viewModel.parent(m_viewModel.index(1, 0, quick)), quick);
}

TEST_F(ProjectsViewModelTest, TopLevelRowsAppearOnlyWithSomethingToShow)
{
    load({project(1, QStringLiteral("Only"))});
    EXPECT_EQ(outline(), (QStringList{L10n::projectLabelAllProjects(), QStringLiteral("  Only")}));
    load({});
    EXPECT_TRUE(outline().isEmpty());
    // The home volume filtered away: no My folder row.
    load(sampleVolumes());
    EXPECT_TRUE(m_viewModel.filterTextDidChange(QStringLiteral("archive")));
    EXPECT_EQ(outline(), (QStringList{L10n::projectLabelAllProjects(), QStringLiteral("  Archive 2019"),
                                      L10n::projectLabelQuickAccess(), QStringLiteral("  Archive 2019")}));
}

TEST_F(ProjectsViewModelTest, FilteringWaitsForTheLoadAndReloadsWithoutExpanding)
{
    std::vector<bool> reloads;
    QObject::connect(&m_viewModel, &ProjectsViewModel::shouldReloadDataAndExpandQuickAccess,
                     [&](bool expand) { reloads.push_back(expand); });
    m_repository.setVolumes(sampleVolumes());
    m_viewModel.setLoadingState(ProjectsViewModel::LoadingState::loading);
    EXPECT_FALSE(m_viewModel.filterTextDidChange(QStringLiteral("design")));
    EXPECT_TRUE(m_repository.filterString().isEmpty());
    EXPECT_TRUE(reloads.empty());
    m_viewModel.setLoadingState(ProjectsViewModel::LoadingState::completed);
    EXPECT_TRUE(m_viewModel.filterTextDidChange(QStringLiteral("design")));
    EXPECT_EQ(reloads, std::vector<bool>{false});
    EXPECT_EQ(m_viewModel.allProjects().size(), 1u);
}

TEST_F(ProjectsViewModelTest, SelectionAcceptsProjectRowsOnly)
{
    load(sampleVolumes());
    int selections = 0;
    QObject::connect(&m_viewModel, &ProjectsViewModel::selectedNodeDidChange, [&] { ++selections; });
    m_viewModel.selectIndex(m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::allProjects));
    EXPECT_EQ(selections, 0);
    m_viewModel.selectIndex(m_viewModel.index(1, 0, m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::allProjects)));
    ASSERT_EQ(selections, 1);
    EXPECT_EQ(m_viewModel.selectedNode()->volume().nameWithoutPrefix(), QStringLiteral("デザイン資料"));
    m_viewModel.selectIndex(m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::myFolder));
    EXPECT_TRUE(m_viewModel.selectedNode()->volume().homeVolume());
}

TEST_F(ProjectsViewModelTest, ADoubleClickOpensOnlyTheClickedRowsProjectWhenItMayBeOpened)
{
    load(sampleVolumes());
    const QModelIndex all = m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::allProjects);
    // Something selected before: a double click elsewhere never opens it.
    m_viewModel.selectIndex(m_viewModel.index(0, 0, all));
    const struct
    {
        const char *row;
        QModelIndex index;
        std::optional<QString> opened;
    } cases[] = {
        {"group header", all, std::nullopt},
        {"empty space", QModelIndex(), std::nullopt},
        {"home folder", m_viewModel.indexOfTopLevelItem(ProjectTopLevelItem::myFolder), QStringLiteral("kaito")},
        {"downloadable project", m_viewModel.index(1, 0, all), QStringLiteral("デザイン資料")},
        {"project without download", m_viewModel.index(2, 0, all), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const auto volume = m_viewModel.volumeToOpen(c.index);
        EXPECT_EQ(volume ? volume->nameWithoutPrefix() : std::nullopt, c.opened);
    }
}

} // namespace
