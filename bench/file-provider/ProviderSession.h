#pragma once

// What the file provider's benchmarks share: the local service run as a process of its own, the
// demo user signed in, and the provider set up for its domain as the sync application and the
// system would, with everything it keeps in a temporary home.

#include "fileprovider/DomainHost.h"
#include "fileprovider/Item.h"

#include "KVTOAuthCredential.h"
#include "BenchmarkSupport.h"

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ferrow::bench {

// The best of the runs of one kind: the least time. Other work on the machine only ever adds to a
// run, so the fastest is the one nearest to what the code itself costs.
double best(const std::vector<double> &values);

// Writes `size` bytes of a fixed pattern (no two mebibytes alike) to `path`; answers their
// SHA-1 (hex).
QString writePatternFile(const QString &path, qint64 size);

// Runs `fn` on a thread of its own (service requests block and are not made on the main
// thread) while the event loop goes on.
template <class T>
T offMain(const std::function<T()> &fn)
{
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result.emplace(fn());
        done = true;
        wake();
    });
    spinUntil([&] { return done.load(); }, 600);
    worker.join();
    return std::move(*result);
}

// How many pages of `pageSize` the provider asks for to list a folder of `children`: up to the
// page after the last child, one page when they fit in one.
int pagesOfChildren(int children, int pageSize);

// Seconds one curl process takes to fetch `pages` pages of `pageSize` children of `folder` one
// after another over one kept-alive connection, as `bearer`: the yardstick of a listing.
double curlPages(const QString &host, const QString &bearer, const QString &folder, int pages, int pageSize);

constexpr qint64 MiB = 1024 * 1024;
// The demo user's own folder, as the provider identifies it.
inline const QString MyFolder = QStringLiteral("01");

// Every child of `folder`, listed through the host as the system would; a failure ends the run.
std::vector<fileprovider::ItemPtr> listAll(fileprovider::DomainHost &host, const fileprovider::ItemIdentifier &folder);
// The name of the item `id` among `items`; a missing one ends the run.
QString nameOf(const std::vector<fileprovider::ItemPtr> &items, const QString &id);

// The template of a new file `name` in `folder`, as the system hands it to createItem().
fileprovider::ItemPtr newFileTemplate(const fileprovider::ItemIdentifier &folder, const QString &name);

// The peak resident memory of this process since the last reset, in MiB.
double peakResidentMiB();
// Lets the peak resident memory start again from what is resident now.
void resetPeakResident();

// The count N of "<name> N" among a benchmark's arguments (at least 1); `fallback` without.
int countArgument(const QStringList &arguments, const QString &name, int fallback);

// "--latency MS" among a benchmark's arguments: the service's delay of each answer (0 without).
int latencyArgument(const QStringList &arguments);

// The benchmark's whole set-up: the service, the signed-in demo user and the started domain.
class ProviderSession
{
public:
    // `serviceArguments` go to the local service.
    explicit ProviderSession(const QStringList &serviceArguments = {});
    ~ProviderSession();

    QString host() const { return QStringLiteral("localhost:%1").arg(m_service->port()); }
    quint16 port() const { return m_service->port(); }
    QString bearer() const { return m_credential.accessToken().value_or(QString()); }
    QString home() const { return m_home.path(); }
    qint64 servicePid() const { return m_service->pid(); }

    // Signs in and starts the domain's provider (after whatever the caller set up before).
    std::shared_ptr<fileprovider::DomainHost> startDomain();

private:
    QTemporaryDir m_home;
    std::optional<LocalService> m_service;
    kvt::KVTOAuthCredential m_credential;
    std::shared_ptr<fileprovider::DomainHost> m_host;
};

} // namespace ferrow::bench
