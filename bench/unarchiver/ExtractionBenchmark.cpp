// Extraction speed against the usual tools, on the same archive in the same run:
//   (a) 20,000 files of 4 KiB against GNU tar, (b) one 1 GiB file against bsdtar.
// Each row shows both times and their ratio (ours ÷ theirs; below 1 is faster).

#include "ArchiveExtraction.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <random>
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

void compare(benchmark::State &state, const QString &archive, const QString &tool)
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

    double oursTotal = 0;
    double theirsTotal = 0;
    for (auto _ : state) {
        ArchiveExtraction::removeTree(ours);
        ArchiveExtraction::removeTree(theirs);
        QDir().mkpath(theirs);
        run(QStringLiteral("sync"));

        QElapsedTimer timer;
        timer.start();
        const std::atomic<bool> cancelled{false};
        const auto result = ArchiveExtraction::run(copy, cancelled);
        const double oursSeconds = double(timer.nsecsElapsed()) / 1e9;
        if (result.outcome != ArchiveExtraction::Outcome::Extracted)
            state.SkipWithError("extraction failed");

        timer.restart();
        run(QStringLiteral("%1 -xf %2 -C %3").arg(tool, quoted(archive), quoted(theirs)));
        const double theirsSeconds = double(timer.nsecsElapsed()) / 1e9;

        state.SetIterationTime(oursSeconds);
        oursTotal += oursSeconds;
        theirsTotal += theirsSeconds;
    }
    const double n = double(state.iterations());
    state.counters["ferrow_s"] = oursTotal / n;
    state.counters[(tool + QStringLiteral("_s")).toStdString()] = theirsTotal / n;
    state.counters["ratio"] = oursTotal / theirsTotal;
    ArchiveExtraction::removeTree(ours);
    ArchiveExtraction::removeTree(theirs);
    QFile::remove(copy);
}

void BM_20000FilesOf4KiB_vs_GnuTar(benchmark::State &state)
{
    compare(state, manySmallFiles(), QStringLiteral("tar"));
}

void BM_One1GiBFile_vs_Bsdtar(benchmark::State &state)
{
    compare(state, oneLargeFile(), QStringLiteral("bsdtar"));
}

} // namespace

BENCHMARK(BM_20000FilesOf4KiB_vs_GnuTar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_One1GiBFile_vs_Bsdtar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
