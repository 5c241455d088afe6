// Listing a folder of 10,000 files through the file provider's core (the extension driven as
// the system drives it, pages of 200), against one curl process fetching the same pages one after
// another over one kept-alive connection, both from the same local service run as a process of
// its own, in the same run. Runs alternate (--runs, 5 by default); the best of each kind counts.
// With --latency MS the service answers each request MS later, as a distant one would: the
// listing then must not take longer than curl's requests one after another.
//
//   build/bench/file-provider/listing_benchmark [--children N] [--runs N] [--latency MS]

#include "ProviderSession.h"

#include "fileprovider/DomainHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace ferrow;
using bench::fail;
using bench::best;
using bench::spinUntil;
using bench::wake;

const QString Folder = QStringLiteral("200"); // the demo user's first project
constexpr int PageSize = 200;

void fill(const bench::ProviderSession &service, const QString &bearer, int children)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + bearer,
                                         QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"),
                                         QStringLiteral("{\"folder\":\"%1\",\"count\":%2}").arg(Folder).arg(children),
                                         QStringLiteral("http://%1/dev/fill").arg(service.host())});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        fail(QStringLiteral("cannot fill the folder: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
}

struct Listing
{
    int items = 0;
    int pages = 0;
};

// The whole listing through the core.
Listing listThroughCore(fileprovider::DomainHost &host, const fileprovider::ItemIdentifier &folder)
{
    std::atomic<bool> done{false};
    std::atomic<int> pages{0};
    Listing listing;
    host.list(
        folder, PageSize,
        [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &error) {
            if (error)
                fail(QStringLiteral("the listing failed: %1").arg(error->debugDescription()));
            listing.items = int(items.size());
            done = true;
            wake();
        },
        [&](const std::vector<fileprovider::ItemPtr> &, const std::optional<Error> &) { ++pages; });
    if (!spinUntil([&] { return done.load(); }, 600))
        fail(QStringLiteral("the listing did not end"));
    listing.pages = pages;
    return listing;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int children = bench::countArgument(arguments, QStringLiteral("--children"), 10000);
    const int runs = bench::countArgument(arguments, QStringLiteral("--runs"), 5);

    const int latency = bench::latencyArgument(arguments);
    bench::ProviderSession service(latency > 0 ? QStringList{QStringLiteral("--latency"), QString::number(latency)} : QStringList{});
    fill(service, service.bearer(), children);
    const auto host = service.startDomain();

    // The system lists the root before it opens a project.
    const fileprovider::ItemIdentifier folder(Folder);
    listThroughCore(*host, fileprovider::ItemIdentifier::rootContainer());
    const Listing listed = listThroughCore(*host, folder);
    if (listed.items < children)
        fail(QStringLiteral("the core listed %1 of %2 children").arg(listed.items).arg(children));

    std::vector<double> ours, curl;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        curl.push_back(bench::curlPages(service.host(), service.bearer(), Folder, listed.pages, PageSize) * 1000);
        timer.restart();
        listThroughCore(*host, folder);
        ours.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double oursMs = best(ours), curlMs = best(curl);
    if (latency > 0) {
        std::printf("figure file-provider-list-%d-children-at-%dms-vs-curl: ours %.1f ms, yardstick %.1f ms, ratio %.2f, target <=1.0\n",
                    children, latency, oursMs, curlMs, oursMs / curlMs);
    } else {
        std::printf("figure file-provider-list-%d-children-vs-curl: ours %.1f ms, yardstick %.1f ms, ratio %.2f, target <=1.25\n", children,
                    oursMs, curlMs, oursMs / curlMs);
    }
    return 0;
}
