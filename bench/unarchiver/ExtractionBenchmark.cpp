// Extraction speed against the usual tools, on the same archive in the same run:
//   (a) 20,000 files of 4 KiB against GNU tar, (b) one 1 GiB file against bsdtar.
// Each row shows both best times and their ratio (ours ÷ theirs; below 1 is faster); the figure
// lines at the end say the same for scripts/bench.

#include "ArchiveExtraction.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

QString benchDir()
{
    const QString dir = qEnvironmentVariableIsSet("FERROW_BENCH_DIR") ? qEnvironmentVariable("FERROW_BENCH_DIR")
                                                                      : QDir::currentPath() + QStringLiteral("/bench-data");
    QDir().mkpath(dir);
    return dir;
}

int run(const QString &command)
{
    return std::system(command.toLocal8Bit().constData());
}

QString quoted(const QString &path)
{
    QString escaped = path;
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Builds `<name>.ferrowz` with GNU tar in pax format from a tree that `fill` creates, once.
QString fixture(const QString &name, const std::function<void(const QString &)> &fill)
{
    const QString dir = benchDir();
    const QString archive = dir + QLatin1Char('/') + name + QStringLiteral(".ferrowz");
    if (QFile::exists(archive))
        return archive;
    const QString source = dir + QStringLiteral("/source-") + name;
    QDir(source).removeRecursively();
    QDir().mkpath(source + QStringLiteral("/tree"));
    fill(source + QStringLiteral("/tree"));
    run(QStringLiteral("tar --format=pax --pax-option=delete=atime,delete=ctime,delete=mtime -cf %1 -C %2 tree")
            .arg(quoted(archive), quoted(source)));
    QDir(source).removeRecursively();
    return archive;
}

QString manySmallFiles()
{
    return fixture(QStringLiteral("small-files"), [](const QString &tree) {
        std::mt19937 random(1);
        QByteArray data(4096, '\0');
        for (int folder = 0; folder < 100; ++folder) {
            const QString path = tree + QStringLiteral("/folder-%1").arg(folder);
            QDir().mkpath(path);
            for (int file = 0; file < 200; ++file) {
                for (char &c : data)
                    c = char(random());
                QFile out(path + QStringLiteral("/file-%1.bin").arg(file));
                out.open(QIODevice::WriteOnly);
                out.write(data);
            }
        }
    });
}

QString oneLargeFile()
{
    return fixture(QStringLiteral("large-file"), [](const QString &tree) {
        std::mt19937_64 random(2);
        QByteArray block(4 * 1024 * 1024, '\0');
        QFile out(tree + QStringLiteral("/large.bin"));
        out.open(QIODevice::WriteOnly);
        for (int i = 0; i < 256; ++i) {
            auto *words = reinterpret_cast<uint64_t *>(block.data());
            for (size_t w = 0; w < size_t(block.size()) / 8; ++w)
                words[w] = random();
            out.write(block);
        }
    });
}

struct Figure
{
    QString name;
    QString tool;
    double ours = 0;
    double theirs = 0;
};

std::vector<Figure> &figures()
{
    static std::vector<Figure> all;
    return all;
}

// One untimed round each comes first: whichever went first would otherwise read the archive from
// the disk (the fixture may have left the cache) and pay the process's first-time costs alone.
// Then each iteration times both extractions, each from a clean start (outputs removed, dirty
// pages written out), the one going first alternating, so that neither gains from the other's
// cache or pays for the other's writeback. The figures compare the best of each: other work on
// the machine only ever adds time, and a median of a few runs still moved with it.
void compare(benchmark::State &state, const QString &name, const QString &archive, const QString &tool)
{
    const QString dir = benchDir();
    const QString copy = dir + QStringLiteral("/ours.ferrowz");
    QFile::remove(copy);
    // The extractor writes beside the archive; a hard link (or a copy) puts it in the bench folder.
    if (::link(QFile::encodeName(archive).constData(), QFile::encodeName(copy).constData()) != 0
        && !QFile::copy(archive, copy)) {
        state.SkipWithError("cannot place the archive in the bench folder");
        return;
    }
    const QString ours = ArchiveExtraction::destinationPath(copy);
    const QString theirs = dir + QStringLiteral("/theirs");
    const auto cleanStart = [&] {
        ArchiveExtraction::removeTree(ours);
        ArchiveExtraction::removeTree(theirs);
        QDir().mkpath(theirs);
        run(QStringLiteral("sync"));
    };
    const auto timeOurs = [&] {
        cleanStart();
        QElapsedTimer timer;
        timer.start();
        const std::atomic<bool> cancelled{false};
        const auto result = ArchiveExtraction::run(copy, cancelled);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (result.outcome != ArchiveExtraction::Outcome::Extracted)
            state.SkipWithError("extraction failed");
        return seconds;
    };
    const auto timeTheirs = [&] {
        cleanStart();
        QElapsedTimer timer;
        timer.start();
        run(QStringLiteral("%1 -xf %2 -C %3").arg(tool, quoted(archive), quoted(theirs)));
        return double(timer.nsecsElapsed()) / 1e9;
    };

    timeOurs();
    timeTheirs();
    std::vector<double> oursTimes;
    std::vector<double> theirsTimes;
    for (auto _ : state) {
        if (oursTimes.size() % 2 == 0) {
            oursTimes.push_back(timeOurs());
            theirsTimes.push_back(timeTheirs());
        } else {
            theirsTimes.push_back(timeTheirs());
            oursTimes.push_back(timeOurs());
        }
        state.SetIterationTime(oursTimes.back());
    }
    const double oursBest = *std::min_element(oursTimes.begin(), oursTimes.end());
    const double theirsBest = *std::min_element(theirsTimes.begin(), theirsTimes.end());
    state.counters["ferrow_s"] = oursBest;
    state.counters[(tool + QStringLiteral("_s")).toStdString()] = theirsBest;
    state.counters["ratio"] = oursBest / theirsBest;
    figures().push_back({name, tool, oursBest, theirsBest});
    ArchiveExtraction::removeTree(ours);
    ArchiveExtraction::removeTree(theirs);
    QFile::remove(copy);
}

void BM_20000FilesOf4KiB_vs_GnuTar(benchmark::State &state)
{
    compare(state, QStringLiteral("extraction-20000-files-of-4KiB-vs-gnu-tar"), manySmallFiles(), QStringLiteral("tar"));
}

void BM_One1GiBFile_vs_Bsdtar(benchmark::State &state)
{
    compare(state, QStringLiteral("extraction-one-1GiB-file-vs-bsdtar"), oneLargeFile(), QStringLiteral("bsdtar"));
}

} // namespace

BENCHMARK(BM_20000FilesOf4KiB_vs_GnuTar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_One1GiBFile_vs_Bsdtar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The figures come last, one line each: our time, the tool's, and their ratio.
    for (const Figure &figure : figures()) {
        std::printf("figure %s: ours %.3f s, yardstick %.3f s, ratio %.2f, target <=1.0\n", qPrintable(figure.name),
                    figure.ours, figure.theirs, figure.ours / figure.theirs);
    }
    return 0;
}
