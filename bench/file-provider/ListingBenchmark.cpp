// Listing a folder of 10,000 files through the file provider's core (the extension driven as
// the system drives it, pages of 200), against one curl process fetching the same pages over one
// kept-alive connection, both from the same local service run as a process of its own, in the
// same run. Runs alternate (--runs, 5 by default); the best of each kind counts.
//
//   build/bench/file-provider/listing_benchmark [--children N] [--runs N]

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

// One curl for the pages the core asked for, the connection kept alive between them.
void listWithCurl(const bench::ProviderSession &service, const QString &bearer, int pages)
{
    QStringList arguments{QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + bearer};
    for (int offset = 0; offset < pages * PageSize; offset += PageSize) {
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null")
                  << QStringLiteral("http://%1/folders/%2/children?offset=%3&limit=%4").arg(service.host(), Folder).arg(offset).arg(PageSize);
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int children = 10000;
    int runs = 5;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--children"))
            children = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--runs"))
            runs = std::max(1, arguments[i + 1].toInt());
    }

    bench::ProviderSession service(QStringLiteral("listing_benchmark"));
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
        listWithCurl(service, service.bearer(), listed.pages);
        curl.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        listThroughCore(*host, folder);
        ours.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double oursMs = best(ours), curlMs = best(curl);
    std::printf("figure file-provider-list-%d-children-vs-curl: ours %.1f ms, yardstick %.1f ms, ratio %.2f, target <=1.25\n", children,
                oursMs, curlMs, oursMs / curlMs);
    return 0;
}
