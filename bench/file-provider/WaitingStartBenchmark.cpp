// Many small files waiting for their upload in the mount's store: what they cost the mount while
// they wait, and what a start that finds them there costs.
// - --files small files (100,000 by default, 64 to 190 bytes each) are written through the FUSE
//   mount into --folders folders (100) of the user's own folder, four writers side by side, while
//   the uploads wait (the mount's upload delay is set to an hour, as a service too slow to take
//   any would leave them); the mount is then stopped, and everything stays in its store;
// - the mount is started again on the same store, as after a restart of the program, and the
//   time mount() takes until it serves (every waiting file the mount's again) is measured,
//   against the same start with nothing waiting (a store emptied after the runs);
// - the peak resident memory (VmHWM, reset before each phase) of this process, which runs the
//   mount, while the files are written and during the start with them waiting, against the
//   mount with nothing waiting; beside it, at the phase's end, the C library's heap (mallinfo2):
//   what the program holds of it, and what the heap holds, free memory between included.
// The local service runs as a process of its own; the start runs in this process again (its
// provider records what the first mount was told of the folders, as the program's would after a
// start in which the system listed them), --runs times (3), and the best counts; the memory
// counts its highest. Skipped, with the reason, where the machine cannot mount.
//
// With --poll, the files then go up, and the memory of the poll that reads the feed after them is
// measured (the store is empty after it).
//
//   build/bench/file-provider/waiting_start_benchmark [--runs N] [--files N] [--folders N] [--poll]

#include "ProviderSession.h"

#include "testing/ManualClock.h"

#include "fileprovider/Task.h"
#include "mount/kernel/FuseMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace ferrow;
using namespace ferrow::bench;
using fileprovider::ItemIdentifier;

namespace {

constexpr std::chrono::hours NeverDue{1};
constexpr int Writers = 4;

// Writes `files` small files into the folders "waiting-<k>" below `into`, spread over them,
// from `Writers` threads; false at the first that cannot be written.
bool writeFiles(const QString &into, int files, int folders)
{
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([&, w] {
            for (int n = w; n < files && !failed; n += Writers) {
                const QByteArray path = QFile::encodeName(QStringLiteral("%1/waiting-%2/file-%3.txt").arg(into).arg(n % folders).arg(n));
                QByteArray bytes = QByteArray::number(n).repeated(8 + n % 16);
                bytes.truncate(64 + n % 127);
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
                if (fd < 0 || ::close(fd) != 0 || !written) {
                    std::fprintf(stderr, "cannot write %s: %s\n", path.constData(), std::strerror(errno));
                    failed = true;
                }
            }
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    return !failed;
}

// The C library's heap: what the program holds of it, and what the heap holds (the rest is free
// memory kept between what is held), in MiB.
struct Heap
{
    double inUseMiB = 0;
    double heldMiB = 0;
};

Heap heapNow()
{
    const struct mallinfo2 info = ::mallinfo2();
    return {double(info.uordblks + info.hblkhd) / (1024 * 1024), double(info.arena + info.hblkhd) / (1024 * 1024)};
}

struct Start
{
    double seconds = 0;
    double peakMiB = 0;
    unsigned waiting = 0;
    Heap heap;
};

// One start of the mount on the domain's store; stopped again before it returns.
Start startMount(const std::shared_ptr<fileprovider::DomainHost> &host, const QString &mountPoint)
{
    ::malloc_trim(0);
    resetPeakResident();
    Start start;
    provider::FuseMount mount(host);
    mount.setUploadDelay(NeverDue);
    QString reason;
    QElapsedTimer clock;
    clock.start();
    if (!mount.mount(mountPoint, &reason))
        fail(QStringLiteral("cannot mount: %1").arg(reason));
    start.seconds = clock.nsecsElapsed() / 1e9;
    start.waiting = mount.pendingUploads().files;
    start.peakMiB = peakResidentMiB();
    start.heap = heapNow();
    mount.unmount();
    return start;
}

// The files that waited go up, then one poll reads the feed they made (an event of each upload,
// with the whole user record in each): the peak resident memory, reset once they went, and the
// C library's heap before the poll, at its highest during it (sampled) and after it.
void pollAfterBurst(const std::shared_ptr<fileprovider::DomainHost> &host, const QString &mountPoint, unsigned files)
{
    const auto clock = std::make_shared<test::ManualClock>();
    constexpr std::chrono::minutes PollInterval{1};
    provider::FuseMount mount(host);
    // Polled only when the clock moves: the whole burst's events come to one poll.
    mount.setPollInterval(PollInterval, clock);
    mount.setUploadDelay(std::chrono::milliseconds(0));
    QString reason;
    if (!mount.mount(mountPoint, &reason))
        fail(QStringLiteral("cannot mount: %1").arg(reason));
    QElapsedTimer clockTime;
    clockTime.start();
    while (!mount.anchor() || mount.pendingUploads().files > 0) {
        if (clockTime.elapsed() > 30 * 60 * 1000)
            fail(QStringLiteral("the uploads did not end in 30 minutes: %1 wait").arg(mount.pendingUploads().files));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double uploadSeconds = clockTime.nsecsElapsed() / 1e9;
    // What the uploads' last answers left settles (their tasks let their files go).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto before = mount.anchor();
    ::malloc_trim(0);
    const Heap heapBefore = heapNow();
    resetPeakResident();
    const double residentBefore = peakResidentMiB();
    clockTime.restart();
    clock->advance(PollInterval);
    // The heap in use at its highest while the poll runs, as often as every 2 ms.
    double mostInUseMiB = heapBefore.inUseMiB;
    while (mount.anchor() == before) {
        if (clockTime.elapsed() > 10 * 60 * 1000)
            fail(QStringLiteral("the poll did not end in 10 minutes"));
        mostInUseMiB = std::max(mostInUseMiB, heapNow().inUseMiB);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double pollSeconds = clockTime.nsecsElapsed() / 1e9;
    const double peak = peakResidentMiB();
    const Heap heapAfter = heapNow();
    std::printf("%u files uploaded in %.1f s; the poll after them: %.2f s, peak resident %.1f MiB from %.1f (heap: %.1f MiB in use "
                "before, %.1f held; at most %.1f in use; %.1f after, %.1f held)\n",
                files, uploadSeconds, pollSeconds, peak, residentBefore, heapBefore.inUseMiB, heapBefore.heldMiB, mostInUseMiB,
                heapAfter.inUseMiB, heapAfter.heldMiB);
    std::fflush(stdout);
    mount.unmount();
}

} // namespace

int main(int argc, char **argv)
{
    // As the provider's program, which serves the mounts, starts.
    fileprovider::Task::limitHeapArenas();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool pollAfter = arguments.removeAll(QStringLiteral("--poll")) > 0; // (the others go in pairs)
    const int runs = countArgument(arguments, QStringLiteral("--runs"), 3);
    const int files = countArgument(arguments, QStringLiteral("--files"), 100000);
    const int folders = countArgument(arguments, QStringLiteral("--folders"), 100);
    QString reason;
    if (!provider::FuseMount::isAvailable(&reason)) {
        std::printf("waiting_start_benchmark: skipped: this machine cannot mount (%s)\n", qPrintable(reason));
        return 0;
    }

    // Each waiting file holds its contents open, and the mount holds what the process may less a
    // reserve for the rest (a quarter, at least FuseMount::OpenFilesReserve): past that, closes
    // wait for their uploads and the files would not all wait.
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY) {
        const quint64 most = quint64(limit.rlim_max);
        const quint64 reserve = std::max<quint64>(most / 4, provider::FuseMount::OpenFilesReserve) + 64;
        const quint64 mayWait = most > reserve ? most - reserve : 0;
        if (quint64(files) > mayWait) {
            std::printf("waiting_start_benchmark: this machine lets a process hold %llu open files: at most %llu can wait (--files)\n",
                        static_cast<unsigned long long>(most), static_cast<unsigned long long>(mayWait));
            return 1;
        }
    }

    ProviderSession session;
    const auto host = session.startDomain();
    const QString myFolderName = nameOf(listAll(*host, ItemIdentifier::rootContainer()), MyFolder);
    const QString mountPoint = session.home() + QStringLiteral("/mount");
    const QString mine = mountPoint + QLatin1Char('/') + myFolderName;
    QDir().mkpath(mountPoint);

    // The files, written while no upload comes due.
    double writeSeconds = 0;
    double writePeakMiB = 0;
    {
        provider::FuseMount mount(host);
        mount.setUploadDelay(NeverDue);
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        for (int k = 0; k < folders; ++k) {
            if (!QDir().mkdir(QStringLiteral("%1/waiting-%2").arg(mine).arg(k)))
                fail(QStringLiteral("cannot make a folder in the mount"));
        }
        ::malloc_trim(0);
        resetPeakResident();
        QElapsedTimer clock;
        clock.start();
        if (!writeFiles(mine, files, folders))
            fail(QStringLiteral("the files could not be written"));
        writeSeconds = clock.nsecsElapsed() / 1e9;
        writePeakMiB = peakResidentMiB();
        const Heap heap = heapNow();
        const unsigned waiting = mount.pendingUploads().files;
        std::printf("%d files written in %.2f s, %u waiting; peak resident %.1f MiB (heap: %.1f MiB in use, %.1f held)\n", files,
                    writeSeconds, waiting, writePeakMiB, heap.inUseMiB, heap.heldMiB);
        std::fflush(stdout);
        if (waiting != unsigned(files))
            fail(QStringLiteral("%1 files wait, not %2").arg(waiting).arg(files));
        mount.unmount();
    }

    std::vector<double> waitingStarts;
    double waitingPeakMiB = 0;
    for (int n = 1; n <= runs; ++n) {
        const Start start = startMount(host, mountPoint);
        std::printf("start %d with %u files waiting: %.3f s, peak resident %.1f MiB (heap: %.1f MiB in use, %.1f held)\n", n,
                    start.waiting, start.seconds, start.peakMiB, start.heap.inUseMiB, start.heap.heldMiB);
        std::fflush(stdout);
        if (start.waiting != unsigned(files))
            fail(QStringLiteral("%1 files wait after the start, not %2").arg(start.waiting).arg(files));
        waitingStarts.push_back(start.seconds);
        waitingPeakMiB = std::max(waitingPeakMiB, start.peakMiB);
    }

    if (pollAfter)
        pollAfterBurst(host, mountPoint, unsigned(files));

    // The yardstick: the same start with nothing waiting.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/FerrowFileProvider/")
                          + QStringLiteral("Waiting uploads/") + host->domain().identifier;
    if (!QDir(store).removeRecursively())
        fail(QStringLiteral("cannot empty the store at %1").arg(store));
    std::vector<double> emptyStarts;
    double emptyPeakMiB = 0;
    for (int n = 1; n <= runs; ++n) {
        const Start start = startMount(host, mountPoint);
        std::printf("start %d with nothing waiting: %.3f s, peak resident %.1f MiB (heap: %.1f MiB in use, %.1f held)\n", n,
                    start.seconds, start.peakMiB, start.heap.inUseMiB, start.heap.heldMiB);
        std::fflush(stdout);
        emptyStarts.push_back(start.seconds);
        emptyPeakMiB = std::max(emptyPeakMiB, start.peakMiB);
    }

    const double ours = best(waitingStarts);
    const double yardstick = best(emptyStarts);
    std::printf("figure file-provider-mount-start-%d-files-waiting: ours %.3f s, yardstick %.3f s (nothing waiting), ratio %.1f, "
                "target <=2 s\n",
                files, ours, yardstick, yardstick > 0 ? ours / yardstick : 0.0);
    std::printf("figure file-provider-mount-memory-%d-files-waiting: ours %.1f MiB while written, %.1f MiB at the start, yardstick "
                "%.1f MiB (nothing waiting), target <=64 MiB\n",
                files, writePeakMiB, waitingPeakMiB, emptyPeakMiB);
    return 0;
}
