/*
 * Builds the world the file provider's benchmarks run in and holds the helpers they measure with.
 * Constructing a session diverts settings, keyring and notifications, launches the service and
 * signs in; startDomain() then publishes that credential, reads the user and brings up the domain
 * host, so it depends on what the constructor left in m_service and m_credential. Answers that
 * arrive by callback or from another thread set a flag, and the caller spins the event loop until
 * it sees it. Errors go to fail(), which ends the run, so code after such a check may rely on
 * success.
 */
#include "ProviderSession.h"

#include "common/FerrowBackend.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"
#include "common/WebConnection.h"
#include "extension/Extension.h"
#include "extension/FerrowItem.h"

#include "fileprovider/Manager.h"

#include "KVTAuthParameter.h"
#include "KVTRestClient.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

namespace ferrow::bench {

namespace {

void writeBackends(const QString &folder, const QString &host)
{
    const QString path = folder + QStringLiteral("/backends.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(path));
    QJsonObject table;
    // Names under .invalid are reserved and never resolve, so a request to a backend other than
    // local cannot reach a real host. The entry for local made here is replaced just below, since
    // insert() overwrites an existing key.
    for (const char *name : {"local", "staging", "production", "test"})
        table.insert(QString::fromLatin1(name), QJsonObject{{QStringLiteral("host"), QStringLiteral("%1.invalid").arg(QString::fromLatin1(name))}});
    table.insert(QStringLiteral("local"), QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("scheme"), QStringLiteral("http")}});
    file.write(QJsonDocument(table).toJson());
    file.close();
    qputenv(common::FerrowBackend::ConfigurationVariable, QFile::encodeName(path));
}

} // namespace

// The hash is taken over the same bytes as are written, block by block, so the file never has to
// be read back. A size of 0 leaves an empty file and the SHA-1 of no bytes.
QString writePatternFile(const QString &path, qint64 size)
{
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(path));
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0, n = 0; written < size; written += block.size(), ++n) {
        // Each 8-byte word mixes the block number n with the offset i in wrapping unsigned
        // arithmetic. The multiplier of n is odd, so different blocks already differ in their
        // first word. Fixed little-endian order keeps the file and its hash the same on every
        // machine.
        for (qsizetype i = 0; i < block.size(); i += 8)
            qToLittleEndian(quint64(n * 0x9E3779B97F4A7C15ull + quint64(i) * 0xBF58476D1CE4E5B9ull), block.data() + i);
        // Only the last block can be cut short: 2.5 MiB takes three rounds, of 1, 1 and 0.5 MiB.
        const qint64 length = std::min<qint64>(block.size(), size - written);
        file.write(block.constData(), length);
        sha1.addData(QByteArrayView(block.constData(), length));
    }
    return QString::fromLatin1(sha1.result().toHex());
}

// `values` must not be empty, as the end iterator would be dereferenced; countArgument() gives the
// benchmarks at least one run.
double best(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

int pagesOfChildren(int children, int pageSize)
{
    // With pages of 100, 100 children take 1 page, 200 take 199 / 100 + 2 = 3 and 250 take 249 /
    // 100 + 2 = 4, the last one empty in both longer cases.
    return children <= pageSize ? 1 : (children - 1) / pageSize + 2;
}

double curlPages(const QString &host, const QString &bearer, const QString &folder, int pages, int pageSize)
{
    QStringList arguments{QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + bearer};
    for (int offset = 0; offset < pages * pageSize; offset += pageSize) {
        // curl pairs one -o with one URL, so it is repeated for each page; otherwise later bodies
        // would go to standard output.
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null")
                  << QStringLiteral("http://%1/folders/%2/children?offset=%3&limit=%4").arg(host, folder).arg(offset).arg(pageSize);
    }
    QProcess curl;
    QElapsedTimer timer;
    // Started before the process, so the time includes curl's own launch.
    timer.start();
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
    return timer.nsecsElapsed() / 1e9;
}

fileprovider::ItemPtr newFileTemplate(const fileprovider::ItemIdentifier &folder, const QString &name)
{
    common::Entry entry;
    entry.parentIdentifier = folder;
    entry.filename = name;
    return std::make_shared<provider::FerrowItem>(entry);
}

// The peak resident memory of this process since the last reset, in MiB.
double peakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read /proc/self/status"));
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives the value in kB: "VmHWM: 131072 kB" loses its six-character label, then
        // its unit, and becomes 128 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    fail(QStringLiteral("no VmHWM in /proc/self/status"));
}

// Lets the peak resident memory start again from what is resident now.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        fail(QStringLiteral("cannot reset the peak resident memory: %1").arg(clear.errorString()));
}

int countArgument(const QStringList &arguments, const QString &name, int fallback)
{
    int count = fallback;
    // Arguments are read as pairs after the program name, so a lone flag would shift the rest; the
    // waiting-start benchmark removes --poll first for this reason. A name without a value is
    // ignored, the last of repeated names wins, and a value that is no number counts as 1.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == name)
            count = std::max(1, arguments[i + 1].toInt());
    }
    return count;
}

int latencyArgument(const QStringList &arguments)
{
    // Searched at any position, not in pairs, and the first occurrence wins. A negative or
    // unreadable delay becomes 0.
    const qsizetype at = arguments.indexOf(QStringLiteral("--latency"));
    return at > 0 && at + 1 < arguments.size() ? std::max(0, arguments[at + 1].toInt()) : 0;
}

ProviderSession::ProviderSession(const QStringList &serviceArguments)
{
    // Everything the provider keeps goes to a folder of its own, and nothing reaches the
    // desktop's keyring or bus.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        qputenv(variable, QFile::encodeName(m_home.path() + QLatin1Char('/') + QString::fromLatin1(variable)));
    Keychain::shared().setBackend(std::make_shared<test::MemoryKeychainBackend>());
    DistributedNotificationCenter::setDefaultCenter(std::make_shared<test::RecordingDistributedNotificationCenter>());
    log::setDynamicLevel(log::LevelError);

    // host() reads the port from m_service, so the service must exist before the client's settings
    // are made.
    m_service.emplace(serviceArguments);

    kvt::KVTRestClient client;
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), host(), QStringLiteral("ferrow-dev-osx"),
                                                  QStringLiteral("ferrow-dev-osx-secret")));
    client.setNeedsToPersistentCredential(false);
    std::optional<kvt::KVTOAuthCredential> credential;
    bool failed = false;
    client.authenticateWithParameter(kvt::KVTAuthParameter(QStringLiteral("demo"), QStringLiteral("ferrow-demo")),
                                     [&](const kvt::KVTOAuthCredential &c) { credential = c; },
                                     [&](const Error &error) {
                                         std::fprintf(stderr, "sign-in: %s\n", qPrintable(error.debugDescription()));
                                         failed = true;
                                     });
    // Either callback ends the wait; the second test catches a refused sign-in, where the wait
    // succeeded but no credential came.
    if (!spinUntil([&] { return credential.has_value() || failed; }, 30) || !credential)
        fail(QStringLiteral("cannot sign in to the local service"));
    m_credential = *credential;
}

// The host is invalidated while the service it talks to still exists. m_home, declared first, is
// destroyed last, so the provider's folders outlast both.
ProviderSession::~ProviderSession()
{
    if (m_host)
        m_host->invalidate();
    m_service.reset();
}

std::shared_ptr<fileprovider::DomainHost> ProviderSession::startDomain()
{
    // The backend table must be in place before FerrowBackend is asked for the local address
    // below, and the credential is stored under the same host() before the manager reloads it.
    writeBackends(m_home.path(), host());
    kvt::FerrowCredential::setCredential(m_credential, host());
    common::OAuthManager::shared().reloadCredential();
    const common::WebConnection connection(*common::FerrowBackend(common::FerrowBackend::Domain::local).baseURL());
    std::optional<fileprovider::Result<common::KVTUser>> user;
    std::atomic<bool> answered{false};
    // The request blocks, so it gets its own thread while this one keeps serving events.
    std::thread asking([&] {
        user.emplace(connection.makeAPICall(common::KVTUserParameter(), std::nullopt, true));
        answered = true;
        wake();
    });
    spinUntil([&] { return answered.load(); }, 60);
    // Only the join guarantees that `user` is filled, whatever the wait returned; it also must
    // come before the thread object is destroyed.
    asking.join();
    if (!*user)
        fail(QStringLiteral("cannot read the user: %1").arg(user->error().debugDescription()));
    common::SharedContainer::setCurrentUser(**user);
    // The identifier carries the service's port through host(); the waiting-start benchmark uses
    // it to locate the domain's store.
    const fileprovider::Domain domain{host(), host()};
    if (const auto error = fileprovider::Manager::add(domain))
        fail(error->debugDescription());
    auto started = fileprovider::DomainHost::start(domain, provider::Extension::makeExtension);
    if (!started)
        fail(started.error().debugDescription());
    // Kept as well as returned, so that the destructor can invalidate the host even if the caller
    // has dropped it.
    m_host = started.value();
    return m_host;
}

std::vector<fileprovider::ItemPtr> listAll(fileprovider::DomainHost &host, const fileprovider::ItemIdentifier &folder)
{
    std::atomic<bool> done{false};
    std::vector<fileprovider::ItemPtr> listed;
    host.list(folder, std::nullopt, [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &error) {
        if (error)
            fail(QStringLiteral("the listing failed: %1").arg(error->debugDescription()));
        // Copied before the flag is set, so the waiting side never reads a half-filled list.
        listed = items;
        done = true;
        wake();
    });
    if (!spinUntil([&] { return done.load(); }, 600))
        fail(QStringLiteral("the listing did not end"));
    return listed;
}

// Compares raw identifiers and returns the first match; the waiting-start benchmark builds its
// path inside the mount from this name.
QString nameOf(const std::vector<fileprovider::ItemPtr> &items, const QString &id)
{
    for (const fileprovider::ItemPtr &item : items) {
        if (item->itemIdentifier().rawValue() == id)
            return item->filename();
    }
    fail(QStringLiteral("no item %1 in the root").arg(id));
}

} // namespace ferrow::bench
