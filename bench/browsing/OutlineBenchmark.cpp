// How long the projects outline takes to rebuild its rows over 10,000 projects (a reload with
// its model reset, then one keystroke in the filter), against filling a QStandardItemModel with
// the same rows. Prints one figure line; exits 1 when ours is slower than the yardstick.

#include "browsing/project/ProjectsRepository.h"
#include "browsing/project/ProjectsViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ferrow;

namespace {

constexpr int ProjectCount = 10000;
constexpr int Rounds = 15;

std::vector<MCSVolume> makeVolumes()
{
    std::vector<MCSVolume> volumes;
    volumes.reserve(ProjectCount + 1);
    volumes.push_back(MCSVolume::homeVolume(QStringLiteral("bench"), QStringLiteral("bench")));
    for (int i = 0; i < ProjectCount; ++i) {
        const QString name = QStringLiteral("Project %1 プロジェクト").arg(i);
        volumes.emplace_back(QJsonObject{
            {QStringLiteral("id"), i + 1},
            {QStringLiteral("name"), QStringLiteral("owner_") + name},
            {QStringLiteral("name_without_prefix"), name},
            {QStringLiteral("volume_type"), i % 7 == 0 ? 2 : 1},
            {QStringLiteral("my_quick_access"), i % 10 == 0},
            {QStringLiteral("my_permissions"), QJsonObject{{QStringLiteral("can_download"), true}}},
        });
    }
    return volumes;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Ours: the reload after a load, then the keystroke "1" in the filter (which filters, rebuilds
// and resets the model again), then the filter cleared for the next round.
double measureOutline(ProjectsRepository &repository, ProjectsViewModel &viewModel)
{
    QElapsedTimer timer;
    timer.start();
    viewModel.reloadNodes();
    viewModel.filterTextDidChange(QStringLiteral("1"));
    const double elapsed = timer.nsecsElapsed() / 1e6;
    repository.setFilterString(QString());
    return elapsed;
}

// The yardstick: the same rows, titles and image names, as standard items, twice (the full
// list and the list the keystroke keeps).
void fill(QStandardItemModel &model, const std::vector<MCSVolume> &volumes, const QString &filter)
{
    model.clear();
    auto *myFolder = new QStandardItem(QStringLiteral("My Folder"));
    auto *all = new QStandardItem(QStringLiteral("All Projects"));
    auto *quick = new QStandardItem(QStringLiteral("Quick Access"));
    for (const MCSVolume &volume : volumes) {
        const QString title = volume.displayName().value_or(QString());
        if (volume.homeVolume() || (!filter.isEmpty() && !title.contains(filter)))
            continue;
        const QString image = volume.volumeType() && volume.volumeType()->toInt() == 2 ? QStringLiteral("archive")
                                                                                          : QStringLiteral("appprojecticon");
        auto *row = new QStandardItem(title);
        row->setData(image, Qt::UserRole + 1);
        all->appendRow(row);
        if (volume.quickAccess()) {
            auto *again = new QStandardItem(title);
            again->setData(image, Qt::UserRole + 1);
            quick->appendRow(again);
        }
    }
    model.appendRow(myFolder);
    model.appendRow(all);
    model.appendRow(quick);
}

double measureStandardModel(QStandardItemModel &model, const std::vector<MCSVolume> &volumes)
{
    QElapsedTimer timer;
    timer.start();
    fill(model, volumes, QString());
    fill(model, volumes, QStringLiteral("1"));
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::vector<MCSVolume> volumes = makeVolumes();
    ProjectsRepository repository;
    repository.setVolumes(volumes);
    ProjectsViewModel viewModel(repository);
    viewModel.setLoadingState(ProjectsViewModel::LoadingState::completed);
    QStandardItemModel standard;

    // One warm-up round each, then alternating rounds so that both see the same machine.
    measureOutline(repository, viewModel);
    measureStandardModel(standard, volumes);
    std::vector<double> ours;
    std::vector<double> yardstick;
    for (int round = 0; round < Rounds; ++round) {
        ours.push_back(measureOutline(repository, viewModel));
        yardstick.push_back(measureStandardModel(standard, volumes));
    }
    const double oursMs = median(ours);
    const double yardstickMs = median(yardstick);
    const double ratio = yardstickMs / oursMs;
    std::printf("figure projects-outline-reload-and-filter-10000: ours %.2f ms, yardstick %.2f ms, ratio %.2f, target >=1\n",
                oursMs, yardstickMs, ratio);
    return ratio >= 1.0 ? 0 : 1;
}
