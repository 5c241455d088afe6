// Reading through the file provider's FUSE mount against the direct ways, same run, same local
// service (a process of its own), same disk:
// - `cat` of a 1 GiB file from the mount into a file, against `curl -o` of a download URL of the
//   same file into the same folder; each cat on a fresh mount, so that nothing comes from the
//   kernel's cache;
// - `ls -f` of a folder of 10,000 files in the mount, against the core's own listing of it
//   (DomainHost::list, as the mount lists).
// - `cp` of a 40 MiB file into the mount (the upload runs when cp closes the file) against the
//   core's own upload of the same file;
// - the bytes fetched while a folder of 50 pictures is listed with the desktop's thumbnail cache
//   filled (what a file manager then reads: the thumbnails, not the pictures), against the bytes
//   of the pictures, which a file manager drawing its own thumbnails reads whole.
// Runs alternate (--runs, 3 by default); the best of each kind counts. Skipped, with the reason,
// where the machine cannot mount. Everything it writes lives in the session's temporary home.
// With --latency MS the service answers each request MS later, as a distant one would, and only
// `ls -f` of the folder is measured, against curl fetching the pages of its children one after
// another: the mount must not take longer.
//
//   build/bench/file-provider/mount_benchmark [--runs N] [--mib N] [--children N] [--latency MS]

#include "ProviderSession.h"

#include "common/APIParameters.h"
#include "common/FerrowBackend.h"
#include "common/WebConnection.h"
#include "extension/FerrowItem.h"
#include "mount/desktop/DesktopThumbnails.h"
#include "mount/kernel/FuseMount.h"
#include "extension/Extension.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace ferrow;
using namespace ferrow::bench;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

const QString Project = QStringLiteral("200"); // the demo user's first project

// Runs a program to its end while the event loop carries the provider; its run time in seconds.
double timed(const QString &program, const QStringList &arguments, const QString &output)
{
    QProcess process;
    process.setStandardOutputFile(output);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        fail(QStringLiteral("%1 does not start").arg(program));
    QObject::connect(&process, &QProcess::finished, [] { wake(); });
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 1800))
        fail(QStringLiteral("%1 did not end").arg(program));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError())));
    return seconds;
}

// Uploads `source` as `name` into `folder` through the core; its item, and the time it took in
// `seconds`.
ItemPtr upload(fileprovider::DomainHost &host, const ItemIdentifier &folder, const QString &name, const QString &source,
               double *seconds = nullptr)
{
    const ItemPtr itemTemplate = newFileTemplate(folder, name);
    std::atomic<bool> done{false};
    ItemPtr made;
    QElapsedTimer timer;
    timer.start();
    host.extension()->createItem(itemTemplate, fileprovider::ItemField::Contents, source, {}, {},
                                 [&](const ItemPtr &item, fileprovider::ItemFields, bool, const std::optional<Error> &error) {
                                     if (error || !item)
                                         fail(QStringLiteral("the upload of %1 failed: %2").arg(name, error ? error->debugDescription() : QString()));
                                     made = item;
                                     done = true;
                                     wake();
                                 });
    if (!spinUntil([&] { return done.load(); }, 1800))
        fail(QStringLiteral("the upload did not end"));
    if (seconds)
        *seconds = timer.nsecsElapsed() / 1e9;
    return made;
}

void fillProject(const bench::ProviderSession &session, int children)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + session.bearer(),
                                         QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"),
                                         QStringLiteral("{\"folder\":\"%1\",\"count\":%2}").arg(Project).arg(children),
                                         QStringLiteral("http://%1/dev/fill").arg(session.host())});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        fail(QStringLiteral("cannot fill the folder: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
}

// `ls -f` of the filled project on a fresh mount against curl on the pages the provider asks for,
// the service `latency` ms away.
int listAtLatency(int latency, int children, int runs)
{
    constexpr int PageSize = 200; // what the provider asks for without a suggestion
    bench::ProviderSession session({QStringLiteral("--latency"), QString::number(latency)});
    fillProject(session, children);
    const auto host = session.startDomain();
    const QString projectName = nameOf(listAll(*host, ItemIdentifier::rootContainer()), Project);
    const int listed = int(listAll(*host, ItemIdentifier(Project)).size());
    if (listed < children)
        fail(QStringLiteral("the core listed %1 of %2 children").arg(listed).arg(children));
    const QString mountPoint = session.home() + QStringLiteral("/mount");
    QDir().mkpath(mountPoint);
    std::vector<double> ours, yardstick;
    for (int run = 0; run < runs; ++run) {
        yardstick.push_back(bench::curlPages(session.host(), session.bearer(), Project, bench::pagesOfChildren(listed, PageSize), PageSize));
        provider::FuseMount mount(host);
        QString reason;
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        ours.push_back(timed(QStringLiteral("ls"), {QStringLiteral("-f"), mountPoint + QLatin1Char('/') + projectName}, QStringLiteral("/dev/null")));
        mount.unmount();
    }
    const double oursMs = best(ours) * 1000, curlMs = best(yardstick) * 1000;
    std::printf("figure file-provider-mount-ls-%d-children-at-%dms-vs-curl: ours %.1f ms, yardstick %.1f ms, ratio %.2f, target <=1.0\n",
                children, latency, oursMs, curlMs, oursMs / curlMs);
    return 0;
}

bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(4 * MiB) != second.read(4 * MiB))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int runs = bench::countArgument(arguments, QStringLiteral("--runs"), 3);
    const qint64 size = bench::countArgument(arguments, QStringLiteral("--mib"), 1024) * MiB;
    const int children = bench::countArgument(arguments, QStringLiteral("--children"), 10000);
    QString reason;
    if (!provider::FuseMount::isAvailable(&reason)) {
        std::printf("mount_benchmark: skipped: this machine cannot mount (%s)\n", qPrintable(reason));
        return 0;
    }

    if (const int latency = bench::latencyArgument(arguments); latency > 0)
        return listAtLatency(latency, children, runs);

    bench::ProviderSession session;
    fillProject(session, children);
    const auto host = session.startDomain();
    const auto root = listAll(*host, ItemIdentifier::rootContainer());
    const QString myFolderName = nameOf(root, MyFolder);
    const QString projectName = nameOf(root, Project);

    // The file, uploaded through the core (not timed).
    const QString source = session.home() + QStringLiteral("/source.bin");
    bench::writePatternFile(source, size);
    ItemIdentifier big;
    {
        const ItemPtr itemTemplate = newFileTemplate(ItemIdentifier(MyFolder), QStringLiteral("big.bin"));
        std::atomic<bool> done{false};
        host->extension()->createItem(itemTemplate, fileprovider::ItemField::Contents, source, {}, {},
                                      [&](const ItemPtr &item, fileprovider::ItemFields, bool, const std::optional<Error> &error) {
                                          if (error || !item)
                                              fail(QStringLiteral("the upload failed: %1").arg(error ? error->debugDescription() : QString()));
                                          big = item->itemIdentifier();
                                          done = true;
                                          wake();
                                      });
        if (!spinUntil([&] { return done.load(); }, 1800))
            fail(QStringLiteral("the upload did not end"));
    }
    const common::WebConnection connection(*common::FerrowBackend(common::FerrowBackend::Domain::local).baseURL());

    const QString mountPoint = session.home() + QStringLiteral("/mount");
    QDir().mkpath(mountPoint);
    const QString target = session.home() + QStringLiteral("/copy.bin");
    std::vector<double> oursCat, curlGet, oursList, coreList;
    for (int run = 0; run < runs; ++run) {
        const QUrl url = offMain<QUrl>([&] {
            const auto made = connection.makeAPICall(common::DownloadParameter(big.rawValue()), std::nullopt, true);
            if (!made)
                fail(QStringLiteral("no download URL: %1").arg(made.error().debugDescription()));
            return *made;
        });
        curlGet.push_back(timed(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), target, url.toString(QUrl::FullyEncoded)},
                                QStringLiteral("/dev/null")));
        QFile::remove(target);

        provider::FuseMount mount(host);
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        oursCat.push_back(timed(QStringLiteral("cat"), {mountPoint + QLatin1Char('/') + myFolderName + QStringLiteral("/big.bin")}, target));
        if (run == 0 && !sameBytes(source, target))
            fail(QStringLiteral("cat read other bytes than the file's"));
        QFile::remove(target);

        // The listing made first after the cat pays for warming up (the service and the
        // connections: 20-30 ms of a 55 ms listing), so ls and the core take turns going first.
        const auto listWithLs = [&] {
            oursList.push_back(timed(QStringLiteral("ls"), {QStringLiteral("-f"), mountPoint + QLatin1Char('/') + projectName}, QStringLiteral("/dev/null")));
        };
        const auto listWithCore = [&] {
            QElapsedTimer timer;
            timer.start();
            const auto listed = listAll(*host, ItemIdentifier(Project));
            coreList.push_back(timer.nsecsElapsed() / 1e9);
            if (int(listed.size()) < children)
                fail(QStringLiteral("the core listed %1 of %2 children").arg(listed.size()).arg(children));
        };
        if (run % 2 == 0) {
            listWithLs();
            listWithCore();
        } else {
            listWithCore();
            listWithLs();
        }
        mount.unmount();
    }

    // Writing through the mount: cp of 40 MiB, whose close runs the upload, against the core's
    // upload of the same file.
    constexpr qint64 CopySize = 40 * MiB;
    const QString copySource = session.home() + QStringLiteral("/copy-source.bin");
    bench::writePatternFile(copySource, CopySize);
    std::vector<double> oursCopy, coreUpload;
    for (int run = 0; run < runs; ++run) {
        double seconds = 0;
        ::sync();
        upload(*host, ItemIdentifier(MyFolder), QStringLiteral("core-%1.bin").arg(run), copySource, &seconds);
        coreUpload.push_back(seconds);
        provider::FuseMount mount(host);
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        ::sync();
        oursCopy.push_back(timed(QStringLiteral("cp"), {copySource, mountPoint + QLatin1Char('/') + myFolderName + QStringLiteral("/cp-%1.bin").arg(run)},
                                 QStringLiteral("/dev/null")));
        mount.unmount();
    }

    // A folder of 50 pictures listed with the desktop's thumbnail cache filled.
    constexpr int Pictures = 50;
    constexpr qint64 PictureSize = 2 * MiB;
    const QString picture = session.home() + QStringLiteral("/picture.jpg");
    bench::writePatternFile(picture, PictureSize);
    // Into the demo user's "Photos", which the provider knows once listed.
    const ItemIdentifier photos(QStringLiteral("102"));
    listAll(*host, photos);
    for (int n = 0; n < Pictures; ++n)
        upload(*host, photos, QStringLiteral("photo-%1.jpg").arg(n, 2, 10, QLatin1Char('0')), picture);
    qint64 pictureBytes = 0;
    for (const ItemPtr &item : listAll(*host, photos))
        pictureBytes += item->documentSize().value_or(0);
    const auto extension = std::dynamic_pointer_cast<provider::Extension>(host->extension());
    if (!extension)
        fail(QStringLiteral("the domain's extension is not the provider's"));
    auto fetched = std::make_shared<std::atomic<qint64>>(0);
    auto thumbnails = std::make_shared<provider::DesktopThumbnails>(
        [extension, fetched](const std::vector<ItemIdentifier> &identifiers, provider::DesktopThumbnails::Each each,
                             std::function<void()> done) {
            extension->fetchThumbnails(
                identifiers, 128, 128,
                [each, fetched](const ItemIdentifier &identifier, const std::optional<QByteArray> &image, const std::optional<Error> &) {
                    if (image)
                        *fetched += image->size();
                    each(identifier, image);
                },
                [done](const std::optional<Error> &) { done(); });
        },
        session.home() + QStringLiteral("/cache"));
    double listSeconds = 0;
    {
        provider::FuseMount mount(host);
        mount.setDesktopThumbnails(thumbnails);
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        listSeconds = timed(QStringLiteral("ls"), {QStringLiteral("-l"), mountPoint + QLatin1Char('/') + myFolderName + QStringLiteral("/Photos")},
                            QStringLiteral("/dev/null"));
        spinUntil([&] { return thumbnails->pendingCount() == 0; }, 120);
        mount.unmount();
    }

    const double mib = double(size) / MiB;
    const auto rate = [mib](const std::vector<double> &seconds) { return mib / best(seconds); };
    std::printf("figure file-provider-mount-cat-%.0fMiB-vs-curl: ours %.1f MiB/s, yardstick %.1f MiB/s, ratio %.2f, target >=0.8\n", mib,
                rate(oursCat), rate(curlGet), rate(oursCat) / rate(curlGet));
    std::printf("figure file-provider-mount-ls-%d-children-vs-core: ours %.1f ms, yardstick %.1f ms, ratio %.2f, target <=1.5\n", children,
                best(oursList) * 1000, best(coreList) * 1000, best(oursList) / best(coreList));
    const double copyMib = double(CopySize) / MiB;
    std::printf("figure file-provider-mount-cp-%.0fMiB-vs-core-upload: ours %.1f MiB/s, yardstick %.1f MiB/s, ratio %.2f, target >=0.8\n",
                copyMib, copyMib / best(oursCopy), copyMib / best(coreUpload), best(coreUpload) / best(oursCopy));
    std::printf("figure file-provider-mount-%d-pictures-listed-bytes: ours %.1f KiB (thumbnails, listing %.0f ms), yardstick %.1f KiB "
                "(the pictures), ratio %.4f, target <=0.05\n",
                Pictures, double(fetched->load()) / 1024, listSeconds * 1000, double(pictureBytes) / 1024,
                double(fetched->load()) / double(pictureBytes));
    return 0;
}
