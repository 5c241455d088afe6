// Writing many small files through the file provider's FUSE mount, against the same on the local
// disk and against the suite's own folder upload, same run, same local service (a process of its
// own):
// - `tar -xzf` of 3,000 small files (a seeded tree of text-like files of realistic sizes in
//   nested folders, gzipped) into the mount, against the same archive extracted on the local
//   disk (the disk that holds the session's home, and with it whatever the mount keeps locally);
// - the time from the tar's start until every one of those files is on the service with its
//   size, as the service's own listings tell (looked at over HTTP by curl once the tar ended,
//   then every 0.1 s, each look listing the folders not yet complete; the last look's own time,
//   a few tenths of a second, counts too), against the suite's folder upload of the same tree
//   (`FolderUploadJob`, what the shell's Upload Folder runs, in a process of its own) into a
//   fresh remote folder;
// - `git clone --no-hardlinks` of a local 2,000-file repository (generated and committed once,
//   packed) into the mount, against the same clone onto the local disk; each clone is let go up
//   to the service before the next one starts;
// - the peak resident memory (VmHWM, reset before each tar) of this process, which runs the
//   mount, from the tar's start until its files are all on the service;
// - the same tar, and the same clone of that repository and of one with a history of
//   --history-commits commits (200; each after the first writes ten files anew; cloned from a
//   file:// URL, through git's pack transfer as from a server, here and on the disk), into the
//   yardstick: `memory_fs`, a FUSE file system of names and bytes in memory with the mount's
//   options that answers every request at once, in a process of its own (the floor of any FUSE
//   file system here);
// - the mount's processor time per file, its uploads included, from the tar's start until every
//   file is on the service (this process's time, less the benchmark's own looks at the service);
// - the kernel's requests per file, by kind, in the mount and in the yardstick, and the service's
//   connections and requests per file of the tar (less the looks').
// Each kind runs --runs times (3 by default) and the best counts; a run of the mount or of the
// folder upload that takes longer than a minute is not repeated. A run of the mount that does
// not end within --time-out seconds (300) is ended and its figure printed as not met
// ("ours >…"); the tar's runs are given at least 1.5 times the folder upload's time, so that
// the figure against it is decided either way. Skipped, with the reason, where the machine
// cannot mount. Everything it writes lives in the session's temporary home.
// With --latency MS the service answers each request MS later, as a distant one would; the
// local disk's runs are the same, and the figures' names say the latency.
//
//   build/bench/file-provider/mount_write_benchmark [--runs N] [--files N] [--repository-files N]
//                                                   [--history-commits N] [--time-out S] [--latency MS]

#include "ProviderSession.h"

#include "extension/FerrowItem.h"
#include "fileprovider/Task.h"
#include "mount/kernel/FuseMount.h"

#include "transfer/upload/job/FolderUploadJob.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using namespace ferrow;
using namespace ferrow::bench;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

// A run of the mount or of the folder upload longer than this is not repeated.
constexpr double QuickRun = 60;
// The pause between two looks at the service while files go up.
constexpr int PollPauseMs = 100;

// Runs the event loop (which carries the mount) for `ms`.
void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(ms, [] { wake(); });
    spinUntil([&] { return timer.elapsed() >= ms; }, ms / 1000 + 5);
}

// Runs a program to its end while the event loop carries the mount; its run time in seconds, or
// nothing when it did not end within `timeOut` seconds (it is then killed). A program that fails
// ends the benchmark.
std::optional<double> timed(const QString &program, const QStringList &arguments, int timeOut,
                            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    diesWithThisProcess(process);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QStringLiteral("/dev/null"));
    QObject::connect(&process, &QProcess::finished, [] { wake(); });
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        fail(QStringLiteral("%1 does not start").arg(program));
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeOut)) {
        process.kill();
        if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 120))
            fail(QStringLiteral("%1 did not end when killed").arg(program));
        return std::nullopt;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError())));
    return seconds;
}

// Runs a program that must succeed at once (setting up, not timed).
void run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    diesWithThisProcess(process);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError())));
}

// A generated tree of small files: a few folders at the top, a few below each, some a level
// deeper; each file in one of them (the top included), of a size drawn around `medianSize`
// (log-normal, a few empty, none over 2 MiB). The same seed gives the same tree.
struct TreeFile
{
    QString path;
    qint64 size = 0;
};

struct Tree
{
    QStringList folders; // parents before their children
    std::vector<TreeFile> files;
    qint64 bytes = 0;
};

Tree makeTree(quint64 seed, int files, double medianSize)
{
    std::mt19937_64 random(seed);
    const auto below = [&random](int n) { return int(random() % quint64(n)); };
    static const char *const TopNames[] = {"docs", "src", "assets", "tests", "tools", "config", "data", "locale"};
    static const char *const Stems[] = {"index", "readme", "module", "image", "notes", "report", "data", "main", "util", "test", "draft", "scan"};
    static const char *const Extensions[] = {".c", ".h", ".txt", ".md", ".json", ".png", ".jpg", ".js", ".css", ".html", ".pdf", ".xml"};
    Tree tree;
    QStringList places{QString()};
    for (const char *top : TopNames) {
        const QString first = QString::fromLatin1(top);
        tree.folders << first;
        places << first;
        for (int part = 1, parts = 2 + below(5); part <= parts; ++part) {
            const QString second = QStringLiteral("%1/part-%2").arg(first).arg(part, 2, 10, QLatin1Char('0'));
            tree.folders << second;
            places << second;
            for (int group = 1, groups = below(4); group <= groups; ++group) {
                const QString third = QStringLiteral("%1/group-%2").arg(second).arg(group, 2, 10, QLatin1Char('0'));
                tree.folders << third;
                places << third;
            }
        }
    }
    std::lognormal_distribution<double> sizes(std::log(medianSize), 1.3);
    for (int n = 1; n <= files; ++n) {
        const QString &place = places[below(int(places.size()))];
        const QString name = QStringLiteral("%1-%2%3")
                                 .arg(QString::fromLatin1(Stems[below(int(std::size(Stems)))]))
                                 .arg(n, 4, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(Extensions[below(int(std::size(Extensions)))]));
        const qint64 size = below(100) < 3 ? 0 : std::clamp<qint64>(qint64(sizes(random)), 1, 2 * MiB);
        tree.files.push_back({place.isEmpty() ? name : place + QLatin1Char('/') + name, size});
        tree.bytes += size;
    }
    return tree;
}

// Writes the tree below `root`: text-like lines, every file's own.
void writeTree(const Tree &tree, const QString &root, quint64 seed)
{
    QDir().mkpath(root);
    for (const QString &folder : tree.folders)
        QDir().mkpath(root + QLatin1Char('/') + folder);
    std::mt19937_64 random(seed);
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyz_{}();=0123456789";
    QByteArray bytes;
    for (const TreeFile &file : tree.files) {
        bytes.resize(file.size);
        for (qint64 i = 0; i < file.size;) {
            quint64 word = random();
            for (int k = 0; k < 8 && i < file.size; ++k, ++i, word >>= 8) {
                const unsigned value = unsigned(word & 0xff);
                bytes[i] = value < 24 ? ' ' : value < 30 ? '\n' : Letters[value % (sizeof Letters - 1)];
            }
        }
        QFile out(root + QLatin1Char('/') + file.path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    }
}

// What a folder tree holds, as the service should come to hold it: by folder (relative path, ""
// for the top), its files' names and sizes and its folders' names.
struct ExpectedFolder
{
    QHash<QString, qint64> files;
    QStringList folders;
};
using Expected = std::map<QString, ExpectedFolder>;

Expected expectedOf(const QString &root)
{
    Expected expected;
    expected[QString()];
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir top(root);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        const QString path = top.relativeFilePath(info.filePath());
        const QString parent = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) : QString();
        if (info.isDir()) {
            expected[parent].folders << info.fileName();
            expected[path];
        } else {
            expected[parent].files.insert(info.fileName(), info.size());
        }
    }
    return expected;
}

int fileCount(const Expected &expected)
{
    int count = 0;
    for (const auto &[path, folder] : expected)
        count += int(folder.files.size());
    return count;
}

// The processor time this thread has used, in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The processor time this process has used (its every thread, user and system), in seconds.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The main thread's own work while the mount runs beside it (the looks at the service), which
// is not the mount's: subtracted from the process's time.
double benchmarkOwnSeconds = 0;
struct OwnWork
{
    double start = threadSeconds();
    ~OwnWork() { benchmarkOwnSeconds += threadSeconds() - start; }
};

// FUSE requests by opcode (the kernel's numbering), and their names.
using Requests = std::vector<quint64>;
const char *opcodeName(size_t opcode)
{
    static const std::map<size_t, const char *> names{
        {1, "lookup"}, {2, "forget"}, {3, "getattr"}, {4, "setattr"}, {5, "readlink"}, {6, "symlink"}, {8, "mknod"},
        {9, "mkdir"}, {10, "unlink"}, {11, "rmdir"}, {12, "rename"}, {13, "link"}, {14, "open"}, {15, "read"},
        {16, "write"}, {17, "statfs"}, {18, "release"}, {20, "fsync"}, {21, "setxattr"}, {22, "getxattr"},
        {23, "listxattr"}, {24, "removexattr"}, {25, "flush"}, {26, "init"}, {27, "opendir"}, {28, "readdir"},
        {29, "releasedir"}, {30, "fsyncdir"}, {34, "access"}, {35, "create"}, {36, "interrupt"}, {42, "batch_forget"},
        {43, "fallocate"}, {44, "readdirplus"}, {45, "rename2"}, {46, "lseek"}, {47, "copy_file_range"}};
    const auto found = names.find(opcode);
    return found == names.end() ? "other" : found->second;
}

Requests minus(const Requests &after, const Requests &before)
{
    Requests difference(std::max(after.size(), before.size()), 0);
    for (size_t i = 0; i < difference.size(); ++i)
        difference[i] = (i < after.size() ? after[i] : 0) - (i < before.size() ? before[i] : 0);
    return difference;
}

// "9.7 (lookup 1.0, create 1.0, ...)": requests per file, the kinds most asked first.
QString perFile(const Requests &requests, int files)
{
    quint64 total = 0;
    std::vector<std::pair<quint64, size_t>> kinds;
    for (size_t opcode = 0; opcode < requests.size(); ++opcode) {
        total += requests[opcode];
        if (requests[opcode] > 0)
            kinds.emplace_back(requests[opcode], opcode);
    }
    std::sort(kinds.rbegin(), kinds.rend());
    QStringList parts;
    for (const auto &[count, opcode] : kinds)
        parts << QStringLiteral("%1 %2").arg(QLatin1String(opcodeName(opcode))).arg(double(count) / files, 0, 'f', 2);
    return QStringLiteral("%1 (%2)").arg(double(total) / files, 0, 'f', 2).arg(parts.join(QStringLiteral(", ")));
}

// The yardstick: the in-memory FUSE file system (memory_fs), mounted in a process of its own,
// whose processor time and requests it tells when asked.
class MemoryFs
{
public:
    struct Stats
    {
        double seconds = 0;
        Requests requests = Requests(64, 0);
    };

    explicit MemoryFs(const QString &mountPoint)
    {
        QDir().mkpath(mountPoint);
        diesWithThisProcess(m_process);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(FERROW_MEMORY_FS_PROGRAM), {mountPoint});
        if (!m_process.waitForStarted(10000) || readLine() != "ready")
            fail(QStringLiteral("the in-memory file system does not mount at %1").arg(mountPoint));
    }
    ~MemoryFs()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

    Stats stats()
    {
        m_process.write("stats\n");
        const QList<QByteArray> words = readLine().split(' ');
        if (words.size() < 2 || words[0] != "stats")
            fail(QStringLiteral("the in-memory file system tells no stats"));
        Stats stats;
        stats.seconds = words[1].toDouble();
        for (qsizetype i = 2; i < words.size(); ++i) {
            const QList<QByteArray> pair = words[i].split(':');
            const size_t opcode = pair.value(0).toUInt();
            if (opcode < stats.requests.size())
                stats.requests[opcode] = pair.value(1).toULongLong();
        }
        return stats;
    }

private:
    QByteArray readLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                return {};
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

// What the local service has seen: the connections it accepted and the requests it received.
struct ServiceCounts
{
    qint64 connections = 0;
    qint64 requests = 0;
};

ServiceCounts serviceCounts(const ProviderSession &session)
{
    OwnWork own;
    QProcess curl;
    diesWithThisProcess(curl);
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("http://%1/dev/health").arg(session.host())});
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
        fail(QStringLiteral("the local service does not tell its counts"));
    const QJsonObject health = QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
    return {health.value(QStringLiteral("connections")).toInteger(), health.value(QStringLiteral("requests")).toInteger()};
}

// A run into the yardstick: its time, and the processor time and requests it cost.
struct YardstickRun
{
    double seconds = 0;
    double processorSeconds = 0;
    Requests requests;
};

YardstickRun yardstickRun(MemoryFs &floor, const QString &program, const QStringList &arguments,
                          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    ::sync();
    const MemoryFs::Stats before = floor.stats();
    YardstickRun run;
    run.seconds = *timed(program, arguments, 3600, environment);
    const MemoryFs::Stats after = floor.stats();
    run.processorSeconds = after.seconds - before.seconds;
    run.requests = minus(after.requests, before.requests);
    return run;
}

const YardstickRun &bestRun(const std::vector<YardstickRun> &runs)
{
    return *std::min_element(runs.begin(), runs.end(), [](const YardstickRun &a, const YardstickRun &b) { return a.seconds < b.seconds; });
}

// Looks at the service, as a web client would, until a tree made in the folder `parent` under
// the name `top` is all there: every file with its size. Each look lists, with one curl process
// (its requests side by side), the folders not yet complete whose identifiers are known.
class StoredTree
{
public:
    StoredTree(const ProviderSession &session, QString parent, QString top, Expected expected)
        : m_host(session.host())
        , m_bearer(session.bearer())
        , m_scratch(session.home() + QStringLiteral("/looks"))
        , m_parent(std::move(parent))
        , m_top(std::move(top))
        , m_expected(std::move(expected))
        , m_files(fileCount(m_expected))
    {
        QDir().mkpath(m_scratch);
    }

    // Looks until the tree is all there, at most until `deadline` (of `clock`); whether it is.
    bool waitUntilStored(const QElapsedTimer &clock, qint64 deadlineMs)
    {
        while (!look()) {
            if (clock.elapsed() >= deadlineMs)
                return false;
            pause(PollPauseMs);
        }
        return true;
    }

    // The files seen on the service with their sizes at the last look.
    int filesStored() const
    {
        int stored = 0;
        for (const int present : m_present)
            stored += present;
        return stored;
    }
    int files() const { return m_files; }
    // The connections and requests the looks cost the service.
    ServiceCounts looked() const { return m_looked; }
    // What the last look did not find as it should be, a line a folder.
    QStringList missing() const
    {
        QStringList lines;
        for (const auto &[path, folder] : m_expected) {
            if (m_complete.contains(path))
                continue;
            const auto found = m_missing.constFind(path);
            lines << QStringLiteral("%1: %2").arg(path.isEmpty() ? QStringLiteral(".") : path,
                                                   found == m_missing.constEnd() ? QStringLiteral("not listed") : found->join(QStringLiteral(", ")));
        }
        return lines;
    }

private:
    struct Listed
    {
        QString id;
        QJsonArray entries;
    };

    // One look; whether everything is there now. Folders found in it are listed in it too.
    bool look()
    {
        QSet<QString> looked;
        for (;;) {
            std::vector<QString> ids;
            if (!m_ids.contains(QString()) && !looked.contains(m_parent))
                ids.push_back(m_parent);
            for (const auto &[path, folder] : m_expected) {
                if (!m_complete.contains(path) && m_ids.contains(path) && !looked.contains(m_ids.value(path)))
                    ids.push_back(m_ids.value(path));
            }
            if (ids.empty())
                break;
            looked.unite(QSet<QString>(ids.begin(), ids.end()));
            const std::optional<std::map<QString, QJsonArray>> listed = list(ids);
            if (!listed)
                return false;
            take(*listed);
        }
        return m_complete.size() == qsizetype(m_expected.size());
    }

    // Learns from the listings what is there.
    void take(const std::map<QString, QJsonArray> &listed)
    {
        OwnWork own;
        if (!m_ids.contains(QString())) {
            if (const auto found = listed.find(m_parent); found != listed.end()) {
                for (const QJsonValue &entry : found->second) {
                    const QJsonObject item = entry.toObject();
                    if (item.value(QStringLiteral("type")).toString() == QLatin1String("folder") && item.value(QStringLiteral("name")).toString() == m_top)
                        m_ids.insert(QString(), item.value(QStringLiteral("id")).toVariant().toString());
                }
            }
        }
        for (const auto &[path, folder] : m_expected) {
            if (m_complete.contains(path) || !m_ids.contains(path))
                continue;
            const auto found = listed.find(m_ids.value(path));
            if (found == listed.end())
                continue;
            int named = 0;
            QHash<QString, qint64> there; // its files by name, with their sizes
            for (const QJsonValue &entry : found->second) {
                const QJsonObject item = entry.toObject();
                const QString name = item.value(QStringLiteral("name")).toString();
                if (item.value(QStringLiteral("type")).toString() == QLatin1String("folder")) {
                    if (folder.folders.contains(name)) {
                        m_ids.insert(path.isEmpty() ? name : path + QLatin1Char('/') + name, item.value(QStringLiteral("id")).toVariant().toString());
                        ++named;
                    }
                } else {
                    there.insert(name, item.value(QStringLiteral("size")).toInteger());
                }
            }
            int stored = 0;
            QStringList missing;
            for (auto file = folder.files.cbegin(); file != folder.files.cend(); ++file) {
                const auto size = there.constFind(file.key());
                if (size != there.cend() && *size == file.value())
                    ++stored;
                else
                    missing << (size == there.cend() ? file.key() : QStringLiteral("%1 (%2 bytes there, %3 meant)").arg(file.key()).arg(*size).arg(file.value()));
            }
            m_missing[path] = missing;
            m_present[path] = stored;
            if (stored == folder.files.size() && named == folder.folders.size())
                m_complete.insert(path);
        }
    }

    // Every page of the children of each of `ids`; nothing when a request failed.
    std::optional<std::map<QString, QJsonArray>> list(const std::vector<QString> &ids)
    {
        constexpr int PageSize = 1000; // the most the service gives at once
        std::map<QString, QJsonArray> listed;
        std::vector<std::pair<QString, int>> pages; // folder, offset
        for (const QString &id : ids)
            pages.emplace_back(id, 0);
        while (!pages.empty()) {
            QStringList arguments{QStringLiteral("-sf"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("16"),
                                  QStringLiteral("-w"), QStringLiteral("%{num_connects}\n"),
                                  QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + m_bearer};
            for (size_t n = 0; n < pages.size(); ++n) {
                arguments << QStringLiteral("-o") << QStringLiteral("%1/%2.json").arg(m_scratch).arg(n)
                          << QStringLiteral("http://%1/folders/%2/children?offset=%3&limit=%4").arg(m_host, pages[n].first).arg(pages[n].second).arg(PageSize);
            }
            QProcess curl;
            diesWithThisProcess(curl);
            QObject::connect(&curl, &QProcess::finished, [] { wake(); });
            {
                OwnWork own;
                curl.start(QStringLiteral("curl"), arguments);
                if (!curl.waitForStarted(10000))
                    fail(QStringLiteral("curl does not start"));
            }
            spinUntil([&] { return curl.state() == QProcess::NotRunning; }, 120);
            if (curl.state() != QProcess::NotRunning) {
                curl.kill();
                curl.waitForFinished(10000);
            }
            if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
                std::fprintf(stderr, "a look at the service failed (curl %d), looking again\n", curl.exitCode());
                return std::nullopt;
            }
            OwnWork own;
            m_looked.requests += qint64(pages.size());
            for (const QByteArray &connects : curl.readAllStandardOutput().split('\n'))
                m_looked.connections += connects.trimmed().toLongLong();
            std::vector<std::pair<QString, int>> more;
            for (size_t n = 0; n < pages.size(); ++n) {
                QFile answer(QStringLiteral("%1/%2.json").arg(m_scratch).arg(n));
                if (!answer.open(QIODevice::ReadOnly))
                    return std::nullopt;
                const QJsonObject page = QJsonDocument::fromJson(answer.readAll()).object();
                QJsonArray &entries = listed[pages[n].first];
                for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray())
                    entries.append(entry);
                const int next = pages[n].second + PageSize;
                if (page.value(QStringLiteral("total_count")).toInteger() > next)
                    more.emplace_back(pages[n].first, next);
            }
            pages = std::move(more);
        }
        return listed;
    }

    QString m_host;
    QString m_bearer;
    QString m_scratch;
    QString m_parent;
    QString m_top;
    Expected m_expected;
    int m_files = 0;
    QHash<QString, QString> m_ids; // folder path → its identifier on the service
    QSet<QString> m_complete;      // folders whose files and folders are all there
    QHash<QString, int> m_present; // folder path → its files there with their sizes
    QHash<QString, QStringList> m_missing; // folder path → its files not there as meant
    ServiceCounts m_looked;
};

// The suite's folder upload of `local` into a fresh folder `name` of the user's own folder; its
// time in seconds.
double folderUpload(kvt::KVTRestClient &client, kvt::FerrowRestClient &callbacks, const QString &local, const QString &name)
{
    const QString top = makeRemoteFolder(callbacks, QStringLiteral("0"), name);
    FolderUploadJob::Options options;
    options.client = &callbacks;
    options.restClient = &client;
    const auto job = FolderUploadJob::create(top, local, name, options);
    std::atomic<bool> ended{false};
    QObject::connect(job.get(), &TransferJob::stateChanged, job.get(), [&] {
        if (job->isTerminated()) {
            ended = true;
            wake();
        }
    }, Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    job->resume();
    if (!spinUntil([&] { return ended.load() || job->isTerminated(); }, 3600))
        fail(QStringLiteral("the folder upload did not end"));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (const auto error = job->error())
        fail(QStringLiteral("the folder upload failed: %1").arg(error->debugDescription()));
    return seconds;
}

// A folder upload in a process of its own (so that what it leaves resident is not counted as the
// mount's): prints the seconds it took.
int folderUploadChild(quint16 port, const QString &local, const QString &name)
{
    kvt::KVTRestClient client;
    signIn(client, port);
    kvt::FerrowRestClient callbacks(client);
    std::printf("seconds %.6f\n", folderUpload(client, callbacks, local, name));
    return 0;
}

// The time of a run of the mount, or none when it was ended at the time-out.
struct MountRun
{
    std::optional<double> seconds;
    std::optional<double> storedSeconds; // until all were on the service
    double peakMiB = 0;
    double processorSeconds = 0; // the mount's, from the start until all were on the service
    Requests requests;           // the kernel's requests meanwhile
    ServiceCounts service;       // the service's connections and requests meanwhile
};

std::optional<double> bestOf(const std::vector<MountRun> &runs, std::optional<double> MountRun::*field)
{
    std::optional<double> best;
    for (const MountRun &run : runs) {
        if (run.*field && (!best || *(run.*field) < *best))
            best = run.*field;
    }
    return best;
}

// "ours <x> s, yardstick <y> s, ratio <r>" for a time, or "ours >T s (…)" for one that timed out.
void printTimeFigure(const QString &name, std::optional<double> ours, double yardstick, double target, double timeOut,
                     const char *yardstickWhat)
{
    if (ours)
        std::printf("figure %s: ours %.2f s, yardstick %.2f s (%s), ratio %.2f, target <=%.1f\n", qPrintable(name), *ours, yardstick,
                    yardstickWhat, *ours / yardstick, target);
    else
        std::printf("figure %s: ours >%.0f s (not ended within the time-out: not met), yardstick %.2f s (%s), ratio >%.2f, target <=%.1f\n",
                    qPrintable(name), timeOut, yardstick, yardstickWhat, timeOut / yardstick, target);
}

} // namespace

int main(int argc, char **argv)
{
    // As the provider's program, which serves the mounts, starts.
    fileprovider::Task::limitHeapArenas();
    QCoreApplication app(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], "--folder-upload") == 0)
        return folderUploadChild(quint16(QByteArray(argv[2]).toUInt()), QFile::decodeName(argv[3]), QFile::decodeName(argv[4]));
    const QStringList arguments = app.arguments();
    const int runs = countArgument(arguments, QStringLiteral("--runs"), 3);
    const int files = countArgument(arguments, QStringLiteral("--files"), 3000);
    const int repositoryFiles = countArgument(arguments, QStringLiteral("--repository-files"), 2000);
    const int timeOut = countArgument(arguments, QStringLiteral("--time-out"), 300);
    const int historyCommits = countArgument(arguments, QStringLiteral("--history-commits"), 200);
    const int latency = latencyArgument(arguments);
    QString reason;
    if (!provider::FuseMount::isAvailable(&reason)) {
        std::printf("mount_write_benchmark: skipped: this machine cannot mount (%s)\n", qPrintable(reason));
        return 0;
    }

    ProviderSession session(latency > 0 ? QStringList{QStringLiteral("--latency"), QString::number(latency)} : QStringList{});
    const auto host = session.startDomain();
    const QString myFolderName = nameOf(listAll(*host, ItemIdentifier::rootContainer()), MyFolder);
    const QString work = session.home();
    const QString mountPoint = work + QStringLiteral("/mount");
    const QString mine = mountPoint + QLatin1Char('/') + myFolderName;
    QDir().mkpath(mountPoint);
    const QString at = latency > 0 ? QStringLiteral("-at-%1ms").arg(latency) : QString();

    // The tree and its archive, gzipped as one is downloaded (members "./…", extracted into a
    // folder made for each run).
    const Tree tree = makeTree(0x7a3c915e, files, 3 * 1024);
    writeTree(tree, work + QStringLiteral("/tree"), 0x51f0ca2d);
    const QString archive = work + QStringLiteral("/tree.tar.gz");
    run(QStringLiteral("tar"), {QStringLiteral("-czf"), archive, QStringLiteral("-C"), work + QStringLiteral("/tree"), QStringLiteral(".")});
    const Expected expectedTree = expectedOf(work + QStringLiteral("/tree"));
    std::printf("tree: %d files, %d folders, %.1f MiB; archive %.1f MiB\n", int(tree.files.size()), int(tree.folders.size()),
                double(tree.bytes) / MiB, double(QFileInfo(archive).size()) / MiB);
    std::fflush(stdout);
    // As a user's tar extracts: owned by the user, modes under the umask.
    const auto extract = [&](const QString &into) {
        return QStringList{QStringLiteral("-xzf"), archive, QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"),
                           QStringLiteral("-C"), into};
    };

    // tar on the local disk.
    std::vector<double> localTar;
    for (int n = 1; n <= runs; ++n) {
        const QString into = QStringLiteral("%1/local-tar-%2").arg(work).arg(n);
        QDir().mkpath(into);
        ::sync();
        localTar.push_back(*timed(QStringLiteral("tar"), extract(into), 3600));
    }
    std::printf("tar on the local disk: best %.2f s\n", best(localTar));
    std::fflush(stdout);

    // tar into the yardstick, the least any FUSE file system costs here.
    const QString floorPoint = work + QStringLiteral("/floor");
    std::vector<YardstickRun> floorTar;
    {
        MemoryFs floor(floorPoint);
        for (int n = 1; n <= runs; ++n) {
            const QString into = QStringLiteral("%1/tar-%2").arg(floorPoint).arg(n);
            QDir().mkpath(into);
            floorTar.push_back(yardstickRun(floor, QStringLiteral("tar"), extract(into)));
            std::printf("tar into the in-memory FUSE file system %d: %.2f s, its processor time %.3f s\n", n, floorTar.back().seconds,
                        floorTar.back().processorSeconds);
        }
    }
    std::fflush(stdout);

    // The suite's folder upload of the same tree. The mount's tar may take until the time-out,
    // and at least until it is clear whether its files went up within the target's share of the
    // folder upload's time.
    std::vector<double> folderUploads;
    for (int n = 1; n <= runs; ++n) {
        ::sync();
        const ChildRun upload = runChild({"--folder-upload", QByteArray::number(session.port()), QFile::encodeName(work + QStringLiteral("/tree")),
                                          QStringLiteral("folder-upload-%1").arg(n).toUtf8()});
        folderUploads.push_back(upload.seconds);
        std::printf("folder upload %d: %.2f s, its process's peak resident %.1f MiB\n", n, upload.seconds, upload.peakMiB);
        std::fflush(stdout);
        if (folderUploads.back() > QuickRun)
            break;
    }
    constexpr double StoredTarget = 1.5;
    const double tarTimeOut = std::max<double>(timeOut, std::ceil(StoredTarget * best(folderUploads)) + 1);

    // tar into the mount, until its files are all on the service.
    std::vector<MountRun> mountTar;
    {
        provider::FuseMount mount(host);
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        for (int n = 1; n <= runs; ++n) {
            const QString name = QStringLiteral("tar-%1").arg(n);
            const QString into = mine + QLatin1Char('/') + name;
            if (!QDir().mkdir(into))
                fail(QStringLiteral("cannot make %1 in the mount").arg(into));
            StoredTree stored(session, QStringLiteral("01"), name, expectedTree);
            ::sync();
            resetPeakResident();
            const double residentAtStart = peakResidentMiB();
            MountRun result;
            const ServiceCounts serviceBefore = serviceCounts(session);
            const Requests requestsBefore = mount.requestsServed();
            const double ownBefore = benchmarkOwnSeconds;
            const double processorBefore = processSeconds();
            QElapsedTimer clock;
            clock.start();
            result.seconds = timed(QStringLiteral("tar"), extract(into), int(tarTimeOut));
            // A tar that timed out gets one look, which tells how far it came.
            const bool allThere = stored.waitUntilStored(clock, result.seconds ? qint64(tarTimeOut * 1000) : 0);
            if (result.seconds && allThere)
                result.storedSeconds = clock.nsecsElapsed() / 1e9;
            result.processorSeconds = processSeconds() - processorBefore - (benchmarkOwnSeconds - ownBefore);
            result.requests = minus(mount.requestsServed(), requestsBefore);
            const ServiceCounts serviceAfter = serviceCounts(session);
            // Less the looks at the service, and the look at the counts itself: one connection and one request.
            result.service = {serviceAfter.connections - serviceBefore.connections - stored.looked().connections - 1,
                              serviceAfter.requests - serviceBefore.requests - stored.looked().requests - 1};
            result.peakMiB = peakResidentMiB();
            std::printf("tar into the mount %d: %s, all on the service %s (%d of %d files seen there), resident %.1f MiB at the "
                        "start, %.1f MiB at the peak; the mount's processor time %.2f s, the service's connections %lld and requests "
                        "%lld\n", n,
                        result.seconds ? qPrintable(QStringLiteral("%1 s").arg(*result.seconds, 0, 'f', 2)) : "timed out",
                        result.storedSeconds ? qPrintable(QStringLiteral("after %1 s").arg(*result.storedSeconds, 0, 'f', 2)) : "not within the time-out",
                        stored.filesStored(), stored.files(), residentAtStart, result.peakMiB, result.processorSeconds,
                        result.service.connections, result.service.requests);
            std::fflush(stdout);
            mountTar.push_back(result);
            if (!result.storedSeconds || *result.storedSeconds > QuickRun)
                break;
        }
        mount.unmount();
    }

    // git clone of local repositories (one commit; and a history of many), on the local disk,
    // into the yardstick and into the mount.
    QProcessEnvironment git = QProcessEnvironment::systemEnvironment();
    git.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    git.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    for (const char *who : {"AUTHOR", "COMMITTER"}) {
        git.insert(QStringLiteral("GIT_%1_NAME").arg(QLatin1String(who)), QStringLiteral("Bench"));
        git.insert(QStringLiteral("GIT_%1_EMAIL").arg(QLatin1String(who)), QStringLiteral("bench@example.com"));
        git.insert(QStringLiteral("GIT_%1_DATE").arg(QLatin1String(who)), QStringLiteral("2026-01-01T00:00:00Z"));
    }
    const Tree repositoryTree = makeTree(0x2b9d04e7, repositoryFiles, 2 * 1024);
    // A repository of the tree committed once; with `commits` > 1, each later commit writes a
    // few of its files anew (the same seed, the same history).
    const auto makeRepository = [&](const QString &repository, int commits) {
        writeTree(repositoryTree, repository, 0x6c13f8a9);
        run(QStringLiteral("git"), {QStringLiteral("-C"), repository, QStringLiteral("init"), QStringLiteral("-q")}, git);
        run(QStringLiteral("git"), {QStringLiteral("-C"), repository, QStringLiteral("add"), QStringLiteral("-A")}, git);
        run(QStringLiteral("git"), {QStringLiteral("-C"), repository, QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("Generated")}, git);
        std::mt19937_64 random(0x49e1d2c7);
        for (int commit = 2; commit <= commits; ++commit) {
            for (int k = 0; k < 10; ++k) {
                const TreeFile &file = repositoryTree.files[random() % repositoryTree.files.size()];
                QFile out(repository + QLatin1Char('/') + file.path);
                if (!out.open(QIODevice::Append) || out.write(QStringLiteral("change %1 %2\n").arg(commit).arg(random()).toUtf8()) < 0)
                    fail(QStringLiteral("cannot change %1").arg(out.fileName()));
            }
            run(QStringLiteral("git"), {QStringLiteral("-C"), repository, QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-a"),
                                        QStringLiteral("-m"), QStringLiteral("Change %1").arg(commit)}, git);
        }
        run(QStringLiteral("git"), {QStringLiteral("-C"), repository, QStringLiteral("gc"), QStringLiteral("-q")}, git);
    };
    struct CloneRuns
    {
        QString label; // "" for the single commit, "-200-commits" for a history
        std::vector<double> local;
        std::vector<YardstickRun> floor;
        std::vector<MountRun> mount;
    };
    std::vector<CloneRuns> clones{{QString(), {}, {}, {}}};
    if (historyCommits > 1)
        clones.push_back({QStringLiteral("-%1-commits").arg(historyCommits), {}, {}, {}});
    for (CloneRuns &kind : clones) {
        const QString repository = work + QStringLiteral("/repository") + kind.label;
        makeRepository(repository, kind.label.isEmpty() ? 1 : historyCommits);
        // The single commit as a local clone copies it (the objects' files copied); the history
        // through git's pack transfer, as a clone from a server gets it: the pack received and
        // indexed (index-pack, which syncs both), renamed into place, the refs and the
        // configuration committed through lock files, then the checkout.
        const auto clone = [&](const QString &into) {
            if (kind.label.isEmpty())
                return QStringList{QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-hardlinks"), repository, into};
            return QStringList{QStringLiteral("clone"), QStringLiteral("-q"), QUrl::fromLocalFile(repository).toString(), into};
        };
        for (int n = 1; n <= runs; ++n) {
            ::sync();
            kind.local.push_back(*timed(QStringLiteral("git"), clone(QStringLiteral("%1/local-clone%2-%3").arg(work, kind.label).arg(n)), 3600, git));
        }
        std::printf("git clone%s on the local disk: best %.2f s\n", qPrintable(kind.label), best(kind.local));
        {
            MemoryFs floor(floorPoint);
            for (int n = 1; n <= runs; ++n) {
                kind.floor.push_back(yardstickRun(floor, QStringLiteral("git"), clone(QStringLiteral("%1/clone%2-%3").arg(floorPoint, kind.label).arg(n)), git));
                std::printf("git clone%s into the in-memory FUSE file system %d: %.2f s, its processor time %.3f s\n", qPrintable(kind.label), n,
                            kind.floor.back().seconds, kind.floor.back().processorSeconds);
            }
        }
        std::fflush(stdout);
        provider::FuseMount mount(host);
        if (!mount.mount(mountPoint, &reason))
            fail(QStringLiteral("cannot mount: %1").arg(reason));
        for (int n = 1; n <= runs; ++n) {
            const QString name = QStringLiteral("clone%1-%2").arg(kind.label).arg(n);
            ::sync();
            MountRun result;
            const Requests requestsBefore = mount.requestsServed();
            QElapsedTimer clock;
            clock.start();
            result.seconds = timed(QStringLiteral("git"), clone(mine + QLatin1Char('/') + name), timeOut, git);
            result.requests = minus(mount.requestsServed(), requestsBefore);
            // Each clone is let go up before the next starts (and before the mount goes), so that
            // no run pays for the one before.
            if (result.seconds) {
                StoredTree stored(session, QStringLiteral("01"), name, expectedOf(mine + QLatin1Char('/') + name));
                if (stored.waitUntilStored(clock, qint64(timeOut) * 1000))
                    result.storedSeconds = clock.nsecsElapsed() / 1e9;
                else
                    std::printf("not on the service as the mount shows them:\n  %s\n", qPrintable(stored.missing().join(QStringLiteral("\n  "))));
            }
            std::printf("git clone%s into the mount %d: %s, all on the service %s\n", qPrintable(kind.label), n,
                        result.seconds ? qPrintable(QStringLiteral("%1 s").arg(*result.seconds, 0, 'f', 2)) : "timed out",
                        result.storedSeconds ? qPrintable(QStringLiteral("after %1 s").arg(*result.storedSeconds, 0, 'f', 2)) : "not within the time-out");
            std::fflush(stdout);
            kind.mount.push_back(result);
            if (!result.storedSeconds || *result.storedSeconds > QuickRun)
                break;
        }
        mount.unmount();
    }

    // What a file costs: the kernel's requests (the mount's first run against the yardstick's),
    // the service's connections and requests, and the mount's processor time, uploads included.
    std::printf("FUSE requests per file, tar: ours %s; yardstick %s\n", qPrintable(perFile(mountTar.front().requests, files)),
                qPrintable(perFile(floorTar.front().requests, files)));
    for (const CloneRuns &kind : clones)
        std::printf("FUSE requests per checked-out file, git clone%s: ours %s; yardstick %s\n", qPrintable(kind.label),
                    qPrintable(perFile(kind.mount.front().requests, repositoryFiles)), qPrintable(perFile(kind.floor.front().requests, repositoryFiles)));
    std::printf("service per file, tar: %.2f connections, %.2f requests\n", double(mountTar.front().service.connections) / files,
                double(mountTar.front().service.requests) / files);

    printTimeFigure(QStringLiteral("file-provider-mount-tar-%1-files%2-vs-local-disk").arg(files).arg(at), bestOf(mountTar, &MountRun::seconds),
                    best(localTar), 3.0, tarTimeOut, "tar on the local disk");
    printTimeFigure(QStringLiteral("file-provider-mount-tar-%1-files%2-stored-vs-folder-upload").arg(files).arg(at),
                    bestOf(mountTar, &MountRun::storedSeconds), best(folderUploads), StoredTarget, tarTimeOut, "the folder upload");
    printTimeFigure(QStringLiteral("file-provider-mount-git-clone-%1-files%2-vs-local-disk").arg(repositoryFiles).arg(at),
                    bestOf(clones.front().mount, &MountRun::seconds), best(clones.front().local), 5.0, timeOut, "git clone on the local disk");
    // Against the yardstick, the floor of any FUSE file system here: the same loopback target
    // for the service near and 20 ms away (there the yardstick stays near, so the figure carries
    // the distance too).
    constexpr double FloorTarget = 2.0;
    printTimeFigure(QStringLiteral("file-provider-mount-tar-%1-files%2-vs-yardstick").arg(files).arg(at), bestOf(mountTar, &MountRun::seconds),
                    bestRun(floorTar).seconds, FloorTarget, tarTimeOut, "the in-memory FUSE file system");
    for (const CloneRuns &kind : clones)
        printTimeFigure(QStringLiteral("file-provider-mount-git-clone-%1-files%2%3-vs-yardstick").arg(repositoryFiles).arg(kind.label, at),
                        bestOf(kind.mount, &MountRun::seconds), bestRun(kind.floor).seconds, FloorTarget, timeOut, "the in-memory FUSE file system");
    // The mount's processor time per file, its uploads included, from the tar's start until
    // every file was on the service (the best run); the yardstick's for the tar alone beside it.
    const MountRun *leanest = nullptr;
    for (const MountRun &run : mountTar) {
        if (run.storedSeconds && (!leanest || run.processorSeconds < leanest->processorSeconds))
            leanest = &run;
    }
    const double floorMs = bestRun(floorTar).processorSeconds * 1000 / files;
    if (leanest)
        std::printf("figure file-provider-mount-processor-time-per-file%s: ours %.2f ms, yardstick %.2f ms (the in-memory FUSE file system, "
                    "no uploads), ratio %.1f, target <=1.5 ms\n", qPrintable(at), leanest->processorSeconds * 1000 / files, floorMs,
                    leanest->processorSeconds * 1000 / files / floorMs);
    else
        std::printf("figure file-provider-mount-processor-time-per-file%s: ours (not all stored within the time-out: not met), yardstick "
                    "%.2f ms, target <=1.5 ms\n", qPrintable(at), floorMs);
    double peak = 0;
    bool allStored = true;
    for (const MountRun &run : mountTar) {
        peak = std::max(peak, run.peakMiB);
        allStored = allStored && run.storedSeconds;
    }
    std::printf("figure file-provider-mount-peak-memory-%d-files%s: ours %.1f MiB%s, target <=64\n", files, qPrintable(at), peak,
                allStored ? "" : " (until the time-out: not all went up)");
    return 0;
}
