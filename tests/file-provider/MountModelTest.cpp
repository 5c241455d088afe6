// The mount against a model: a seeded list of random operations by four clients of one account
// (this mount through the file system, a second mount of the account, a web client and the same
// user's other machine) on a small tree, with a random single fault or delay on the service's
// requests, and after every step the promises checked against the service:
//  (a) what a client was told is stored is the contents of a current item, under its name or a
//      "name (n)" one with a notice; only an operation that meant that item replaces it;
//  (b) a listing of the mount holds every item that existed throughout it and none that was
//      gone throughout it (throughout: since the mount's last poll or its own last change of
//      the folder, which it forgets its kept listing for);
//  (c) a reader reads one whole version of the file;
//  (d) every error is one file-provider/README.md documents for the case;
//  (e) no step hangs.
//  (f) bytes a program wrote and never closed (its mount was killed or stopped, or the disk could
//      not take them) never reach the service;
//  (g) what the mount closed while one account was signed in never reaches another account's home.
//  (h) a removal a mount answered 0 while the service was out shows the item gone at once, and is
//      made once the service is back, unless another client changed the item meanwhile unheard
//      of; a new file the mount gave the name meanwhile goes up under it. A rename or move of a
//      stored item answered 0 so shows it where it went at once (its old name gone), and once the
//      service is back the item is there, unless another client touched it meanwhile unheard of.
// A failing seed prints its replay: the seed and the operations up to the failing step.
//
//   FERROW_MOUNT_MODEL_SEEDS=17 FERROW_MOUNT_MODEL_STEPS=12 file_provider_mount_model_tests
//
// runs seed 17 alone up to its step 12 (seeds: "17", "1,5,9" or "100-199"). Without it the
// program runs the CI's seeds. FERROW_MOUNT_MODEL_OPS picks the operation sets (below), and
// FERROW_MOUNT_MODEL_UPLOAD_DELAY the mounts' wait between a close and its upload (by default
// 200 ms for a third of the seeds, none for the others); scripts/mount-model runs thousands of
// seeds in parallel processes.

#include "MountFixture.h"

#include "mount/kernel/FuseMount.h"
#include "mount/store/WaitingUploads.h"

#include "core/Keychain.h"
#include "core/Paths.h"
#include "testing/RecordingUserNotifications.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace ferrow;
using provider::FuseMount;
using namespace std::chrono_literals;

namespace mount_model {

// ---- The operation sets ----------------------------------------------------------------------
//
// "base": every kind of operation whose promises the mount keeps today. The others check a
// promise the mount is being mended for, each named after what it adds:
//   "intent"  a new file whose name another client takes before the mount's close;
//   "listing" a listing of 250 items in pages while the user's other machine removes one;
//   "editors" the backup-by-rename save keeps the item's identifier;
//   "times"   a time set by utimensat is the time the mount shows;
//   "mounts"  both mounts create one new name at once;
//   "reads"   a read of a file another client changed is one whole version, even before the
//             mount learnt of the change;
//   "stale"   an open with O_CREAT, or a rename onto a name, whose item another client removed
//             creates or replaces, and the backup save's unlink finds the backup where the mount
//             renamed away an item it did not know yet (kept in all but one seed of 720 so far);
//   "moves"   a rename into another folder under another name succeeds where the target folder
//             holds an item of the old name (the item is renamed first, then moved);
//   "restarts" what a mount closed reaches the service when the mount is stopped and started
//             again right after the close (the service down meanwhile, or not), and when the
//             service refuses every request for a while after it;
//   "kills"   the mount, as the program of its own users run, killed (SIGKILL) or stopped
//             (SIGTERM) while a program writes a file it closed before: the closed version goes
//             up from the next start, the bytes written since never;
//   "accounts" another account signs in under the running mounts while a closed file waits, and
//             the first one again: the file goes up to its own account once it is back, and
//             nothing reaches the other's home;
//   "disks"   the store of waiting uploads on a small file system of its own (another one than
//             "Not uploaded", where refused files are kept), which fills up while a program
//             writes a file whose closed version waits: the writer gets ENOSPC, the closed
//             version goes up, nothing of the new bytes does. Where no file system can be
//             mounted (no root), the set is left out, and said so;
//   "outages" the service answers nothing (every connection dropped) while a mount lists,
//             reads, writes, removes and renames for several steps: what it listed and holds
//             stays readable, new files and rewrites go into the store, an unlink, rmdir or
//             rename answers 0 (kept, and made once the service is back: (h)) or EIO (not kept;
//             a removal sent before the mount knew the service out may still be made), anything
//             else may answer EIO, and all of it works, and goes up, once the service is back.
// CI runs DefaultSets: every set whose promise holds. "outages" not yet: after an outage a
// mount once stored an append to a file it showed as an item as a new file under a free name
// (CI's seed 5, under ThreadSanitizer), as a stale view of a second mount does (seed 402301).
const QStringList AllSets{QStringLiteral("base"),  QStringLiteral("intent"), QStringLiteral("listing"), QStringLiteral("editors"),
                          QStringLiteral("times"), QStringLiteral("mounts"), QStringLiteral("reads"),   QStringLiteral("stale"),
                          QStringLiteral("moves"), QStringLiteral("restarts"), QStringLiteral("kills"), QStringLiteral("accounts"),
                          QStringLiteral("disks"), QStringLiteral("outages")};
const QStringList DefaultSets = [] {
    QStringList sets = AllSets;
    sets.removeAll(QStringLiteral("outages"));
    return sets;
}();

// The seeds CI runs; each takes a few seconds.
const std::vector<quint64> CiSeeds{1, 2, 3, 4, 5, 6};
constexpr int DefaultSteps = 60;
// A step that takes longer hangs: far beyond four retries of every request it makes.
constexpr auto StepGuard = 120s;

// splitmix64: the same list of operations for a seed on every machine and library.
class Random
{
public:
    // The seed is mixed first: neighbouring seeds would otherwise give one list shifted by a step.
    explicit Random(quint64 seed)
        : m_state(mix(seed + 0x632BE59BD9B4E019ull))
    {
    }
    quint64 next() { return mix(m_state += 0x9E3779B97F4A7C15ull); }
    int below(int n) { return int(next() % quint64(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    static quint64 mix(quint64 z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    quint64 m_state;
};

enum Actor { MountA, MountB, Web, OtherMachine };
const char *actorName(int actor)
{
    static const char *const names[] = {"mount", "mount2", "web", "machine"};
    return names[actor];
}
bool isMount(int actor) { return actor == MountA || actor == MountB; }

enum class Kind {
    Create,            // name; flag: O_EXCL
    Rewrite,           // O_TRUNC of a stored file
    Append,
    Rename,            // name → other (a rename over when other exists)
    BackupSave,        // name → name~, new name written, name~ removed
    Unlink,
    Mkdir,
    Rmdir,
    List,              // the folder of name
    Read,
    ForkedChild,       // a forked child holds the descriptor while the parent writes and closes
    SetTimes,          // utimensat
    ServiceCreate,     // a new file by upload (stored onto whatever holds the name)
    ServiceRewrite,    // new contents of the item holding the name
    ServiceRename,
    ServiceTrash,
    ServiceMkdir,
    Poll,              // the mounts read the changes (their clock moves on a poll interval)
    ReadWhileRewritten,   // a mount reads while `other` rewrites
    ListWhileChanged,     // a mount lists while `other` adds or removes
    NameTakenBeforeClose, // "intent"
    BothMountsCreate,     // "mounts"
    ListPagesWhileRemoved, // "listing"
    Restart,               // "restarts": a mount writes name, then stops and starts again; flag: the service is down meanwhile
    WriteWhileDown,        // "restarts": a mount writes name while the service refuses everything, for `downMs` more
    KillWhileWriting,      // "kills": the mount's program writes name, opens it again and writes; flag: SIGKILL, else SIGTERM
    AccountSwitched,       // "accounts": a mount writes name, whose upload waits while another account signs in and out
    DiskFull,              // "disks": a mount writes name, the store's disk fills up, the mount writes it again
    Outage,                // "outages": the service answers nothing while a mount makes the steps `during`; flag: the mount
                           // lists the folders it removes or renames in (and from) first, while the service answers
};

const char *kindName(Kind kind)
{
    static const char *const names[] = {"create", "rewrite", "append", "rename", "backup-save", "unlink", "mkdir", "rmdir",
                                        "list", "read", "forked-child", "utimensat", "svc-create", "svc-rewrite", "svc-rename",
                                        "svc-trash", "svc-mkdir", "poll", "read-while-rewritten", "list-while-changed",
                                        "name-taken-before-close", "both-mounts-create", "list-pages-while-removed",
                                        "restart", "write-while-down", "kill-while-writing", "account-switched", "disk-full", "outage"};
    return names[int(kind)];
}

// The tree the operations work on, below the model's folder.
const QStringList FileNames{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d0/a.txt"),
                            QStringLiteral("d0/e.txt")};
const QStringList FolderNames{QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d0/d2")};

enum class FaultKind { None, Error500, Error503, Drop, Delay };
struct FaultPlan
{
    FaultKind kind = FaultKind::None;
    int route = 0;
    int delayMs = 0;
};
struct Route
{
    const char *method;
    const char *path;
};
const Route FaultRoutes[] = {
    {"GET", "/folders/[^/]+/children"},
    {"GET", "/items/[^/]+"},
    {"GET", "/items/knock"},
    {"POST", "/files/(s3|[^/]+/s3)/multipartupload"},
    {"GET", "/files/(s3|[^/]+/s3)/multipartupload/url"},
    {"PUT", "/storage/.*"},
    {"PUT", "/files/(s3|[^/]+/s3)/multipartupload"},
    {"PATCH", "/(files|folders)/[^/]+"},
    {"PUT", "/(files|folders)/[^/]+/parent"},
    {"DELETE", "/(files|folders)/[^/]+"},
    {"POST", "/folders"},
    {"GET", "/files/[^/]+/token"},
    {"GET", "/download/.*"},
    {"GET", "/files/[^/]+/hash"},
};
constexpr int FaultRouteCount = int(sizeof FaultRoutes / sizeof FaultRoutes[0]);

struct Op
{
    Kind kind = Kind::Poll;
    int actor = MountA;
    int other = Web;
    QString name;
    QString target;
    bool flag = false;
    FaultPlan fault;
    int downMs = 0; // WriteWhileDown: how long the service stays down after the close
    bool append = false; // KillWhileWriting, DiskFull: opened again with O_APPEND, else O_TRUNC
    std::vector<Op> during; // Outage: the mount's steps while the service answers nothing

    QString text() const
    {
        QString line = QStringLiteral("%1 %2").arg(QLatin1String(actorName(actor)), QLatin1String(kindName(kind)));
        if (!name.isEmpty())
            line += QLatin1Char(' ') + name;
        if (!target.isEmpty())
            line += QStringLiteral(" → ") + target;
        if (kind == Kind::Create)
            line += flag ? QStringLiteral(" O_EXCL") : QStringLiteral(" O_TRUNC");
        if (kind == Kind::ReadWhileRewritten || kind == Kind::ListWhileChanged || kind == Kind::NameTakenBeforeClose)
            line += QStringLiteral(" by %1").arg(QLatin1String(actorName(other)));
        if (kind == Kind::Restart && flag)
            line += QStringLiteral(" (service down)");
        if (kind == Kind::WriteWhileDown)
            line += QStringLiteral(" (down %1 ms more)").arg(downMs);
        if (kind == Kind::KillWhileWriting)
            line += flag ? QStringLiteral(" SIGKILL") : QStringLiteral(" SIGTERM");
        if (kind == Kind::KillWhileWriting || kind == Kind::DiskFull)
            line += append ? QStringLiteral(", again O_APPEND") : QStringLiteral(", again O_TRUNC");
        if (kind == Kind::Outage) {
            if (flag)
                line += QStringLiteral(" listing first");
            QStringList steps;
            for (const Op &step : during)
                steps.append(step.text());
            line += QStringLiteral(" (no answer while: %1)").arg(steps.join(QStringLiteral("; ")));
        }
        if (fault.kind != FaultKind::None) {
            static const char *const kinds[] = {"", "500", "503", "drop", "delay"};
            line += QStringLiteral("  [%1 %2 %3%4]")
                        .arg(QLatin1String(kinds[int(fault.kind)]), QLatin1String(FaultRoutes[fault.route].method),
                             QLatin1String(FaultRoutes[fault.route].path),
                             fault.kind == FaultKind::Delay ? QStringLiteral(" %1 ms").arg(fault.delayMs) : QString());
        }
        return line;
    }
};

// The operations of a seed: a function of the seed and the sets alone, never of outcomes, so
// that a replay makes the same calls.
std::vector<Op> operationsOf(quint64 seed, int steps, const QStringList &sets)
{
    Random random(seed);
    const auto pick = [&](const QStringList &list) { return list.at(random.below(int(list.size()))); };
    std::vector<std::pair<Kind, int>> weighted{
        {Kind::Create, 14}, {Kind::Rewrite, 6}, {Kind::Append, 5}, {Kind::Rename, 6}, {Kind::BackupSave, 4},
        {Kind::Unlink, 5}, {Kind::Mkdir, 4}, {Kind::Rmdir, 3}, {Kind::List, 6}, {Kind::Read, 6},
        {Kind::ForkedChild, 3}, {Kind::SetTimes, 3}, {Kind::ServiceCreate, 6}, {Kind::ServiceRewrite, 4},
        {Kind::ServiceRename, 3}, {Kind::ServiceTrash, 4}, {Kind::ServiceMkdir, 2}, {Kind::Poll, 5},
        {Kind::ReadWhileRewritten, 3}, {Kind::ListWhileChanged, 3}};
    // The operations each further set adds, in this order.
    const std::pair<const char *, std::vector<std::pair<Kind, int>>> added[] = {
        {"intent", {{Kind::NameTakenBeforeClose, 4}}},
        {"mounts", {{Kind::BothMountsCreate, 4}}},
        {"listing", {{Kind::ListPagesWhileRemoved, 2}}},
        {"restarts", {{Kind::Restart, 4}, {Kind::WriteWhileDown, 3}}},
        {"kills", {{Kind::KillWhileWriting, 3}}},
        {"accounts", {{Kind::AccountSwitched, 3}}},
        {"disks", {{Kind::DiskFull, 3}}},
        {"outages", {{Kind::Outage, 3}}},
    };
    for (const auto &[set, kinds] : added) {
        if (sets.contains(QLatin1String(set)))
            weighted.insert(weighted.end(), kinds.begin(), kinds.end());
    }
    int total = 0;
    for (const auto &[kind, weight] : weighted)
        total += weight;
    std::vector<Op> ops;
    for (int step = 0; step < steps; ++step) {
        Op op;
        int roll = random.below(total);
        for (const auto &[kind, weight] : weighted) {
            if (roll < weight) {
                op.kind = kind;
                break;
            }
            roll -= weight;
        }
        op.actor = random.chance(70) ? MountA : MountB;
        op.other = random.chance(50) ? Web : OtherMachine;
        op.flag = random.chance(50);
        switch (op.kind) {
        case Kind::Create:
        case Kind::Rewrite:
        case Kind::Append:
        case Kind::BackupSave:
        case Kind::Unlink:
        case Kind::Read:
        case Kind::ForkedChild:
        case Kind::SetTimes:
        case Kind::ReadWhileRewritten:
        case Kind::ListWhileChanged:
        case Kind::Restart:
            op.name = pick(FileNames);
            break;
        case Kind::WriteWhileDown:
            op.name = pick(FileNames);
            op.downMs = 200 + random.below(1500);
            break;
        case Kind::KillWhileWriting:
        case Kind::AccountSwitched:
        case Kind::DiskFull:
            // The mount that holds the store of waiting uploads.
            op.actor = MountA;
            op.name = pick(FileNames);
            op.append = random.chance(50);
            break;
        case Kind::NameTakenBeforeClose:
        case Kind::BothMountsCreate:
            // A name of its own: free when the step starts.
            op.name = QStringLiteral("new-%1.txt").arg(step);
            break;
        case Kind::Rename:
            op.name = pick(FileNames);
            op.target = random.chance(25) ? pick(FolderNames) + QStringLiteral("/") + op.name.section(QLatin1Char('/'), -1) : pick(FileNames);
            break;
        case Kind::Mkdir:
        case Kind::Rmdir:
            op.name = pick(FolderNames);
            break;
        case Kind::List:
            op.name = random.chance(70) ? QString() : pick(FolderNames);
            break;
        case Kind::ServiceCreate:
        case Kind::ServiceRewrite:
        case Kind::ServiceTrash:
            op.actor = op.other;
            op.name = pick(FileNames);
            break;
        case Kind::ServiceMkdir:
            op.actor = op.other;
            op.name = pick(FolderNames);
            break;
        case Kind::ServiceRename:
            op.actor = op.other;
            op.name = pick(FileNames);
            op.target = pick(FileNames);
            break;
        case Kind::Poll:
        case Kind::ListPagesWhileRemoved:
            break;
        case Kind::Outage: {
            // Lists, reads, new files, rewrites, removals and renames of one mount, one after the
            // other.
            const Kind kinds[] = {Kind::List, Kind::List, Kind::Read, Kind::Read, Kind::Create, Kind::Rewrite, Kind::Unlink, Kind::Rmdir, Kind::Rename};
            const int count = 3 + random.below(4);
            for (int n = 0; n < count; ++n) {
                Op step;
                step.kind = kinds[random.below(int(std::size(kinds)))];
                step.actor = op.actor;
                step.flag = random.chance(50);
                if (step.kind == Kind::List)
                    step.name = random.chance(60) ? QString() : pick(FolderNames);
                else
                    step.name = step.kind == Kind::Rmdir ? pick(FolderNames) : pick(FileNames);
                if (step.kind == Kind::Rename)
                    step.target = random.chance(25) ? pick(FolderNames) + QStringLiteral("/") + step.name.section(QLatin1Char('/'), -1) : pick(FileNames);
                op.during.push_back(step);
            }
            break;
        }
        }
        if (op.kind == Kind::BothMountsCreate)
            op.actor = MountA;
        // A single fault or delay on the steps the mounts alone make; the other clients are
        // plain programs of the test, which do not go again.
        const bool mountsAlone = isMount(op.actor) && op.kind != Kind::Poll && op.kind != Kind::ReadWhileRewritten && op.kind != Kind::ListWhileChanged
                                 && op.kind != Kind::NameTakenBeforeClose && op.kind != Kind::ListPagesWhileRemoved
                                 && op.kind != Kind::Restart && op.kind != Kind::WriteWhileDown && op.kind != Kind::KillWhileWriting
                                 && op.kind != Kind::AccountSwitched && op.kind != Kind::DiskFull && op.kind != Kind::Outage;
        if (mountsAlone && random.chance(35)) {
            op.fault.kind = FaultKind(1 + random.below(4));
            op.fault.route = random.below(FaultRouteCount);
            op.fault.delayMs = 100 + random.below(1400);
        }
        ops.push_back(op);
    }
    return ops;
}

std::vector<quint64> seedsToRun()
{
    const QByteArray given = qgetenv("FERROW_MOUNT_MODEL_SEEDS");
    if (given.isEmpty())
        return CiSeeds;
    std::vector<quint64> seeds;
    for (const QByteArray &part : given.split(',')) {
        const auto range = part.trimmed().split('-');
        const quint64 first = range.at(0).toULongLong();
        const quint64 last = range.size() > 1 ? range.at(1).toULongLong() : first;
        for (quint64 seed = first; seed <= last; ++seed)
            seeds.push_back(seed);
    }
    return seeds;
}

QStringList setsToRun()
{
    const QByteArray given = qgetenv("FERROW_MOUNT_MODEL_OPS");
    if (given.isEmpty())
        return DefaultSets;
    if (given == "all")
        return AllSets;
    QStringList sets = QString::fromLatin1(given).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!sets.contains(QStringLiteral("base")))
        sets.prepend(QStringLiteral("base"));
    return sets;
}

int stepsToRun()
{
    const int given = qEnvironmentVariableIntValue("FERROW_MOUNT_MODEL_STEPS");
    return given > 0 ? given : DefaultSteps;
}

// ---- Contents ----------------------------------------------------------------------------------
//
// Every write is a piece that names itself ("<token:length>" then bytes made from the token), so
// a reader's bytes tell which versions they came from, and every version's SHA-1 is known.
QByteArray piece(const QString &token, int length)
{
    QByteArray bytes = QStringLiteral("<%1:%2>").arg(token).arg(length).toLatin1();
    const quint64 salt = qHash(token);
    while (bytes.size() < length)
        bytes.append(char('a' + (salt + quint64(bytes.size()) * 7) % 26));
    bytes.truncate(std::max<qsizetype>(length, bytes.size()));
    return bytes;
}

QString sha1Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }
int errnoOf(int result) { return result < 0 ? errno : 0; }

std::set<int> operator+(std::set<int> one, const std::set<int> &other)
{
    one.insert(other.begin(), other.end());
    return one;
}

QString errnoText(int error)
{
    if (error == 0)
        return QStringLiteral("0");
    static const std::map<int, const char *> names{{ENOENT, "ENOENT"}, {EEXIST, "EEXIST"}, {EIO, "EIO"}, {EACCES, "EACCES"},
                                                   {EINVAL, "EINVAL"}, {ENOTEMPTY, "ENOTEMPTY"}, {EISDIR, "EISDIR"},
                                                   {ENOTDIR, "ENOTDIR"}, {EPERM, "EPERM"}, {EFBIG, "EFBIG"}, {EINTR, "EINTR"},
                                                   {ENOSPC, "ENOSPC"}, {EBUSY, "EBUSY"}, {ENOTCONN, "ENOTCONN"}, {ENAMETOOLONG, "ENAMETOOLONG"}};
    const auto found = names.find(error);
    return found != names.end() ? QLatin1String(found->second) : QString::number(error);
}

// Opens, writes and closes: 0 or the errno of the first call that failed, and which.
struct Written
{
    int open = 0;
    int write = 0;
    int close = 0;
    int first() const { return open ? open : write ? write : close; }
};
Written writeFile(const QString &path, int flags, const QByteArray &bytes)
{
    Written result;
    const int fd = ::open(encoded(path).constData(), flags, 0600);
    if (fd < 0) {
        result.open = errno;
        return result;
    }
    // As programs write: the rest again after a short write (the kernel splits a large one, and
    // a part the disk refuses ends it short), until all is written or a call fails.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0) {
            result.write = errno;
            break;
        }
        done += wrote;
    }
    result.close = errnoOf(::close(fd));
    return result;
}

std::pair<QByteArray, int> readFile(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY);
    if (fd < 0)
        return {{}, errno};
    QByteArray bytes;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    return {bytes, error};
}

std::pair<QStringList, int> listFolder(const QString &path)
{
    DIR *dir = ::opendir(encoded(path).constData());
    if (!dir)
        return {{}, errno};
    QStringList names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const QString name = QString::fromUtf8(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    return {names, error};
}

QString identifierAt(const QString &path)
{
    char buffer[128];
    const ssize_t length = ::getxattr(encoded(path).constData(), "user.ferrow.id", buffer, sizeof buffer);
    if (length < 0 && qEnvironmentVariableIsSet("FERROW_MOUNT_MODEL_VERBOSE"))
        std::fprintf(stderr, "getxattr %s: %s\n", encoded(path).constData(), std::strerror(errno));
    return length < 0 ? QString() : QString::fromLatin1(buffer, int(length));
}

QString folderOf(const QString &relative) { return relative.contains(QLatin1Char('/')) ? relative.section(QLatin1Char('/'), 0, -2) : QString(); }
QString leafOf(const QString &relative) { return relative.section(QLatin1Char('/'), -1); }
QString joined(const QString &folder, const QString &leaf) { return folder.isEmpty() ? leaf : folder + QLatin1Char('/') + leaf; }

// "name (n).ext" of `name`, as a clash gives it, n from 2.
bool isFreeNameOf(const QString &candidate, const QString &name)
{
    if (candidate == name)
        return true;
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    if (!candidate.startsWith(stem + QStringLiteral(" (")) || !candidate.endsWith(QStringLiteral(")") + extension))
        return false;
    bool number = false;
    const int n = candidate.mid(stem.size() + 2, candidate.size() - stem.size() - 3 - extension.size()).toInt(&number);
    return number && n >= 2;
}

// ---- The model -------------------------------------------------------------------------------

class MountModelTest : public test::MountFixture, public ::testing::WithParamInterface<quint64>
{
protected:
    MountModelTest()
    {
        // A third of the seeds wait between a close and its upload, as users' mounts do, so that
        // renames and removals meet files not uploaded yet; the others meet uploads under way.
        // FERROW_MOUNT_MODEL_UPLOAD_DELAY (milliseconds) sets it for every seed.
        bool given = false;
        const int delay = qEnvironmentVariableIntValue("FERROW_MOUNT_MODEL_UPLOAD_DELAY", &given);
        m_uploadDelay = std::chrono::milliseconds(given ? std::max(delay, 0) : (GetParam() % 3 == 0 ? 200 : 0));
    }

    // One item as the service holds it.
    struct Entry
    {
        QString id;
        bool folder = false;
        QString sha1;
    };
    // The model's tree as the service holds it: relative path → entry.
    using Snapshot = std::map<QString, Entry>;

    // What a client was told is stored: these contents, under this name (or a free name of it
    // with a notice), as the item `id` once the check found it.
    struct Promise
    {
        QString sha1;
        QString path;
        int actor = MountA;
        int step = 0;
        QString id;
        bool made = false; // a new file a mount made
        bool keptLocally = false; // refused by the service: kept in the folder a notice named
    };

    void mountDomain() override
    {
        // "disks": the store of waiting uploads on a file system of its own, before the first
        // mount opens it.
        if (setsToRun().contains(QStringLiteral("disks"))) {
            const QString disk = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/FerrowFileProvider/")
                + provider::mount::WaitingUploads::FolderName;
            if (QDir().mkpath(disk) && ::mount("tmpfs", encoded(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") == 0)
                m_storeDisk = disk;
            else
                std::fprintf(stderr, "mount model: no file system of its own for the store here (%s): \"disks\" is left out\n",
                             std::strerror(errno));
        }
        m_notices[MountA] = std::make_shared<test::RecordingUserNotifications>();
        m_notices[MountB] = std::make_shared<test::RecordingUserNotifications>();
        auto first = std::make_unique<FuseMount>(m_host);
        first->setUserNotifications(m_notices[MountA]);
        startMount(std::move(first), QStringLiteral("model-a"));
        if (IsSkipped())
            return;
        // The second mount of the account: a domain host and mount of its own, in this process.
        m_host2 = startHost();
        ASSERT_TRUE(m_host2);
        m_folder2 = test::scratchDir(QStringLiteral("model-b"));
        m_mount2 = std::make_unique<FuseMount>(m_host2);
        m_mount2->setUserNotifications(m_notices[MountB]);
        configure(*m_mount2);
        QString why;
        ASSERT_TRUE(m_mount2->mount(m_folder2, &why)) << why.toStdString();
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        ASSERT_FALSE(own.isEmpty());
        m_base = webJson("POST", QStringLiteral("/folders"),
                         QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), QStringLiteral("model")},
                                     {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("0")}}}})
                     .value(QStringLiteral("id"))
                     .toString();
        ASSERT_FALSE(m_base.isEmpty());
        m_roots[MountA] = m_folder + QLatin1Char('/') + own + QStringLiteral("/model");
        m_roots[MountB] = m_folder2 + QLatin1Char('/') + own + QStringLiteral("/model");
    }
    void TearDown() override
    {
        m_service.faults().clear();
        if (m_mount2)
            m_mount2->unmount();
        m_mount2.reset();
        if (m_host2)
            m_host2->invalidate();
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(ferrow::test::scaledMs(30000));
        }
        if (!m_childFolder.isEmpty())
            ::umount2(encoded(m_childFolder).constData(), MNT_DETACH);
        MountFixture::TearDown();
        if (!m_storeDisk.isEmpty())
            ::umount2(encoded(m_storeDisk).constData(), MNT_DETACH);
    }

    // ---- The service, as the web client and the other machine see it ----

    httplib::Result request(int actor, const std::string &method, const QString &path, const QByteArray &body = {})
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        client.set_read_timeout(60);
        httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}};
        // The suite's programs name themselves: the service records their changes as the
        // user's own "app" events.
        if (actor == OtherMachine)
            headers.insert({"X-KVT-Client", "osx"});
        const std::string target = path.toStdString();
        if (method == "POST")
            return client.Post(target, headers, body.toStdString(), "application/json");
        if (method == "PUT")
            return client.Put(target, headers, body.toStdString(), "application/json");
        if (method == "PATCH")
            return client.Patch(target, headers, body.toStdString(), "application/json");
        if (method == "DELETE")
            return client.Delete(target, headers);
        return client.Get(target, headers);
    }
    QJsonObject webJson(const std::string &method, const QString &path, const QJsonObject &body = {}, int actor = Web, int *status = nullptr)
    {
        const auto answer = request(actor, method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
        if (status)
            *status = answer ? answer->status : -1;
        return answer && answer->status / 100 == 2 ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object() : QJsonObject();
    }

    // A multipart upload by `actor`: a new file `name` of `folder`, or new contents of `file`.
    // Whether the service answered the completion with success.
    bool serviceUpload(int actor, const QString &folder, const QString &name, const QString &file, const QByteArray &bytes)
    {
        const QString base = file.isEmpty() ? QStringLiteral("/files/s3/multipartupload") : QStringLiteral("/files/%1/s3/multipartupload").arg(file);
        const QString key = webJson("POST", base, file.isEmpty() ? QJsonObject{{QStringLiteral("parent_id"), folder}} : QJsonObject{}, actor)
                                .value(QStringLiteral("s3key"))
                                .toString();
        if (key.isEmpty())
            return false;
        QString query = QStringLiteral("?part_number=1&s3key=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(key)));
        if (file.isEmpty())
            query += QStringLiteral("&parent_id=") + folder;
        const QUrl url(webJson("GET", base + QStringLiteral("/url") + query, {}, actor).value(QStringLiteral("url")).toString());
        if (!url.isValid())
            return false;
        httplib::Client storage(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString());
        const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
        const auto put = storage.Put(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), {{"Content-MD5", md5.toStdString()}},
                                     bytes.toStdString(), "application/octet-stream");
        if (!put || put->status != 200)
            return false;
        QJsonObject complete{{QStringLiteral("s3key"), key}, {QStringLiteral("etags"), QJsonArray{QString::fromStdString(put->get_header_value("ETag"))}}};
        if (file.isEmpty()) {
            complete.insert(QStringLiteral("parent_id"), folder);
            complete.insert(QStringLiteral("name"), name);
        }
        int status = 0;
        webJson("PUT", base, complete, actor, &status);
        return status == 200;
    }

    void snapshotInto(Snapshot &snapshot, const QString &folderId, const QString &prefix)
    {
        const QJsonObject page = webJson("GET", QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folderId));
        for (const QJsonValue &value : page.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            Entry item;
            item.id = entry.value(QStringLiteral("id")).toString();
            item.folder = entry.value(QStringLiteral("type")).toString() == QLatin1String("folder");
            const QString path = joined(prefix, entry.value(QStringLiteral("name")).toString());
            if (item.folder)
                snapshotInto(snapshot, item.id, path);
            else if (prefix != QLatin1String("big")) // the 250 files listed in pages, never written
                item.sha1 = webJson("GET", QStringLiteral("/files/%1/hash").arg(item.id)).value(QStringLiteral("hash")).toString();
            snapshot[path] = item;
        }
    }
    Snapshot snapshot()
    {
        // No client but the mount acts while the service answers nothing, and what the mount
        // writes meanwhile waits: the tree is what it was when the outage began.
        if (m_serviceOut)
            return m_before;
        Snapshot tree;
        snapshotInto(tree, m_base, QString());
        return tree;
    }
    QString folderIdOf(const Snapshot &tree, const QString &folder) const
    {
        if (folder.isEmpty())
            return m_base;
        const auto found = tree.find(folder);
        return found != tree.end() && found->second.folder ? found->second.id : QString();
    }

    // ---- Running a step ----

    QString at(int actor, const QString &relative) const { return relative.isEmpty() ? m_roots[actor] : m_roots[actor] + QLatin1Char('/') + relative; }

    // Runs `work` on a thread of its own while this thread serves the events; a hang ends the
    // program with the replay, since a call stuck in the kernel cannot be taken back.
    template <class Fn>
    auto guarded(Fn work)
    {
        auto future = std::async(std::launch::async, std::move(work));
        if (!test::waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, StepGuard)) {
            fail(QStringLiteral("the step hangs (no answer within %1 s)").arg(std::chrono::duration_cast<std::chrono::seconds>(test::scaled(StepGuard)).count()));
            std::fprintf(stderr, "%s\n", qPrintable(m_replay));
            std::fflush(stderr);
            std::fflush(stdout);
            std::_Exit(3);
        }
        return future.get();
    }

    int addFault(const FaultPlan &plan)
    {
        if (plan.kind == FaultKind::None)
            return 0;
        dev::Fault fault = dev::Fault::on(QLatin1String(FaultRoutes[plan.route].method), QString::fromLatin1(FaultRoutes[plan.route].path));
        switch (plan.kind) {
        case FaultKind::Error500:
            fault.respondWith(500);
            break;
        case FaultKind::Error503:
            fault.respondWith(503);
            break;
        case FaultKind::Drop:
            fault.dropConnection();
            break;
        case FaultKind::Delay:
            fault.after(std::chrono::milliseconds(plan.delayMs));
            break;
        case FaultKind::None:
            break;
        }
        return m_service.faults().add(fault.times(1));
    }

    // The mounts read the changes now, as their next polls would.
    void poll()
    {
        // A change of the web client's outside the model's folder, so that each mount's anchor
        // moves on once its poll read it (a poll that finds nothing keeps its anchor).
        int status = 0;
        webJson("POST", QStringLiteral("/folders"),
                QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), QStringLiteral("poll-%1").arg(m_step)},
                            {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("0")}}}},
                Web, &status);
        if (status != 201)
            fail(QStringLiteral("the poll's marker was refused (%1)").arg(status));
        const auto before = m_mount->anchor();
        const auto before2 = m_mount2->anchor();
        m_clock->advance(std::chrono::seconds(30));
        m_clockSeconds += 30;
        if (!test::waitUntil([&] { return m_mount->anchor() != before && m_mount2->anchor() != before2; }, StepGuard))
            fail(QStringLiteral("the poll never ended"));
    }

    // ---- Judging ----

    void fail(const QString &what)
    {
        if (!m_failure.isEmpty())
            return;
        m_failure = what;
        m_failure += QStringLiteral("\n  the service was asked during the step:\n") + requestsOfStep();
        m_replay = replay();
    }
    // What the service was asked during the step so far, by whom ("app": a mount or the other
    // machine).
    QString requestsOfStep()
    {
        QStringList asked;
        for (const dev::LoggedRequest &request : m_service.log().entries()) {
            if (request.sequence <= m_stepStart || request.path.endsWith(QLatin1String("/hash")))
                continue;
            asked.append(QStringLiteral("    %1 %2 %3 → %4%5")
                             .arg(request.hasHeader("X-KVT-Client") ? QStringLiteral("app") : QStringLiteral("web"), request.method,
                                  request.printablePath())
                             .arg(request.status)
                             .arg(request.dropped ? QStringLiteral(" (dropped)") : QString()));
        }
        if (asked.size() > 80)
            asked = asked.mid(asked.size() - 80);
        return asked.join(QLatin1Char('\n'));
    }
    QString replay() const
    {
        QString text = QStringLiteral("\n==== mount model: seed %1 failed at step %2 ====\n%3\n").arg(m_seed).arg(m_step).arg(m_failure);
        text += QStringLiteral("replay: FERROW_MOUNT_MODEL_SEEDS=%1 FERROW_MOUNT_MODEL_STEPS=%2 FERROW_MOUNT_MODEL_OPS=%3 "
                               "FERROW_MOUNT_MODEL_UPLOAD_DELAY=%4 scripts/with-test-session build/tests/file-provider/file_provider_mount_model_tests\n")
                    .arg(m_seed)
                    .arg(m_step + 1)
                    .arg(m_sets.join(QLatin1Char(',')))
                    .arg(m_uploadDelay.count());
        for (int i = 0; i <= m_step && i < int(m_ops.size()); ++i)
            text += QStringLiteral("  %1. %2%3\n").arg(i, 2).arg(m_ops[size_t(i)].text(), i < int(m_outcomes.size()) ? QStringLiteral("  => ") + m_outcomes[size_t(i)] : QString());
        return text;
    }
    // `got` must be one of `allowed` (d).
    void expectErrno(const QString &call, int got, std::set<int> allowed)
    {
        // The service refuses everything: what the mount must ask it first fails, after its tries.
        if (m_serviceDown)
            allowed.insert(EIO);
        const QString said = QStringLiteral("%1 %2; ").arg(call, errnoText(got));
        if (!m_outcome.endsWith(QStringLiteral("; ") + said) && m_outcome != said)
            m_outcome += said;
        if (!allowed.count(got)) {
            QStringList names;
            for (int error : allowed)
                names.append(errnoText(error));
            fail(QStringLiteral("%1 answered %2; the README allows here: %3").arg(call, errnoText(got), names.join(QStringLiteral(", "))));
        }
    }

    // Whether `actor` may still see `path` (or its folder) as it was before another client's
    // change: until the next poll for the web client's changes (their events reach the mounts);
    // the kernel keeps names as long as the poll interval in real time, and the user's own app
    // events are not read, so a change by the other machine or the other mount is never sure.
    bool unsure(int actor, const QString &path) const
    {
        for (QString p = path;; p = folderOf(p)) {
            const auto found = m_changedBy.find(p);
            if (found != m_changedBy.end()) {
                for (const auto &[by, step] : found->second) {
                    if (by != actor && (by != Web || step >= m_lastPoll))
                        return true;
                }
            }
            if (p.isEmpty())
                break;
        }
        return false;
    }
    // Whether another client changed the item at `path` (a folder: what is in it) where `actor`
    // may not have heard of it: the version of it the mount knows may not be the service's.
    bool changedUnheard(int actor, const QString &path) const
    {
        const auto found = m_changedBy.find(path);
        return found != m_changedBy.end() && std::any_of(found->second.begin(), found->second.end(), [&](const auto &change) {
                   return change.first != actor && (change.first != Web || change.second >= m_lastPoll);
               });
    }
    void changed(int actor, const QString &path)
    {
        m_changedBy[path][actor] = m_step;
        m_changedBy[folderOf(path)][actor] = m_step;
        m_folderChangedByMount[actor][folderOf(path)] = m_step;
    }
    bool exists(const Snapshot &tree, const QString &path) const { return path.isEmpty() || tree.count(path); }
    bool isFolder(const Snapshot &tree, const QString &path) const { return path.isEmpty() || (tree.count(path) && tree.at(path).folder); }

    // The errnos an operation may answer, from the states the actor may see.
    template <class Fn>
    std::set<int> outcomes(int actor, const QStringList &paths, Fn rule)
    {
        std::set<int> allowed{rule(withoutRemovedWhileOut(m_before))};
        // During an outage the files a mount wrote meanwhile wait, and the mount shows them.
        if (m_serviceOut && !m_pathsWrittenWhileOut.empty()) {
            Snapshot shown = withoutRemovedWhileOut(m_before);
            for (const QString &written : m_pathsWrittenWhileOut) {
                if (!shown.count(written))
                    shown[written].folder = false;
            }
            allowed.insert(rule(shown));
        }
        bool anyUnsure = false;
        for (const QString &path : paths)
            anyUnsure = anyUnsure || unsure(actor, path);
        if (anyUnsure) {
            // Each state the actor may still see: the service as it was before any step of the
            // seed.
            for (const Snapshot &tree : m_history)
                allowed.insert(rule(withoutRemovedWhileOut(tree)));
        }
        return allowed;
    }
    // A state the mount may see, less what it removed during the outage: once the removal is
    // kept, its name is gone, whatever item the mount knew there, until a file of its own takes it.
    // What it moved during the outage is where it went.
    Snapshot withoutRemovedWhileOut(Snapshot tree) const
    {
        for (const QString &gone : m_goneWhileOut)
            std::erase_if(tree, [&](const auto &e) { return e.first == gone || e.first.startsWith(gone + QLatin1Char('/')); });
        for (const auto &[to, moved] : m_movedInWhileOut)
            tree[to] = moved.entry;
        return tree;
    }
    // A removal a mount was answered during the outage. Answered 0, the name is gone at once: a
    // new file of the mount's own goes with its waiting contents, and a stored item's removal is
    // kept, to be made once the service is back (checkKeptRemovals). Answered EIO, a removal the
    // mount sent before it knew the service out goes on, and may be made once the service answers
    // (the README): nothing is promised of the item then, nor of contents of it that wait, which
    // that removal discards.
    void removedWhileOut(int actor, const QString &path, const QString &id, int error, bool folder)
    {
        const auto waitingAt = [&](const Promise &p) { return p.step == m_step && p.actor == actor && p.path == path && p.id.isEmpty(); };
        if (!error) {
            m_goneWhileOut.insert(path);
            m_movedInWhileOut.erase(path);
            m_pathsWrittenWhileOut.erase(path);
            std::erase_if(m_promises, waitingAt);
            if (std::any_of(m_before.begin(), m_before.end(), [&](const auto &e) { return !id.isEmpty() && e.second.id == id && e.second.folder == folder; }))
                m_keptRemovals.push_back({path, id, actor, folder});
            return;
        }
        const auto entries = m_service.log().entries();
        const bool sent = !id.isEmpty() && std::any_of(entries.begin(), entries.end(), [&](const dev::LoggedRequest &request) {
            return request.sequence > m_stepStart && request.method == QLatin1String("DELETE") && request.path.endsWith(QLatin1Char('/') + id);
        });
        if (error == EIO && sent) {
            m_outcome += QStringLiteral("its removal was sent; ");
            changed(actor, path);
            supersede(id);
            std::erase_if(m_promises, waitingAt);
        }
    }

    // A rename a mount was answered 0 during the outage: the old name is gone at once and the
    // new one shows what the old one did. A stored item's move is kept, to be made once the
    // service is back (checkKeptMoves); a new file's that waits only changes what goes up.
    void movedWhileOut(int actor, const QString &path, const QString &to, const QString &id)
    {
        if (path == to)
            return;
        const Snapshot shown = withoutRemovedWhileOut(m_before);
        const bool waiting = m_pathsWrittenWhileOut.erase(path) > 0;
        const auto before = shown.find(path);
        m_goneWhileOut.insert(path);
        m_goneWhileOut.erase(to);
        if (waiting) {
            m_pathsWrittenWhileOut.insert(to);
            m_movedInWhileOut.erase(to);
        } else if (before != shown.end()) {
            const auto origin = m_movedInWhileOut.find(path);
            m_movedInWhileOut[to] = {origin != m_movedInWhileOut.end() ? origin->second.origin : path, before->second};
            if (!id.isEmpty() && std::any_of(m_before.begin(), m_before.end(), [&](const auto &e) { return e.second.id == id; }))
                m_keptMoves.push_back({path, to, id, actor});
        }
        m_movedInWhileOut.erase(path);
    }

    // A reader of a file another client changed, which the mount may not know yet: the mount
    // reads the new contents with the size it knows (a part of them, or EIO from the size check),
    // until "reads" holds it to one whole version.
    bool staleReads(int actor, const QString &path) const { return !m_sets.contains(QStringLiteral("reads")) && unsure(actor, path); }
    // A close of a file the mount wrote as the item `meant` (empty: a new file) may tell that the
    // item is gone, when another client trashed it meanwhile.
    // A close of a file whose folder another client removed while the mount did not know it yet:
    // the upload meets the service's 404 (ENOENT), and nothing is stored.
    // So too where a folder of that name was made again since: the mount may still know the
    // removed one.
    std::set<int> parentGone(int actor, const QString &path) const
    {
        if (!unsure(actor, path))
            return {0};
        const QString folder = folderOf(path);
        const QString now = folderIdOf(m_before, folder);
        const bool remade = std::any_of(m_history.begin(), m_history.end(), [&](const Snapshot &tree) {
            const QString then = folderIdOf(tree, folder);
            return !then.isEmpty() && then != now;
        });
        return now.isEmpty() || remade ? std::set<int>{0, ENOENT} : std::set<int>{0};
    }
    // (The same for an open that truncates it: the service's 404 is ENOENT.)
    std::set<int> closeOutcomes(const QString &meant) const
    {
        const bool gone = !meant.isEmpty() && std::none_of(m_before.begin(), m_before.end(), [&](const auto &e) { return e.second.id == meant; });
        return gone ? std::set<int>{0, ENOENT} : std::set<int>{0};
    }
    // An open of `path` by a mount that may still show the item another client removed there:
    // it meets the service's 404 (ENOENT), O_CREAT or not, until the mount learns of it.
    // (Also after the mount's poll: a trash it read may leave it the removed item at the name.)
    std::set<int> goneOutcomes(int, const QString &path) const
    {
        const QString now = m_before.count(path) ? m_before.at(path).id : QString();
        const bool gone = !m_sets.contains(QStringLiteral("stale")) && std::any_of(m_history.begin(), m_history.end(), [&](const Snapshot &tree) {
                              return tree.count(path) > 0 && tree.at(path).id != now;
                          });
        return gone ? std::set<int>{0, ENOENT} : std::set<int>{0};
    }

    // A rename onto a name another client took, which the mount did not show (or showed another,
    // earlier item under): refused (EEXIST), also where the mount still shows the source as an
    // earlier state had it (the outcomes above take the source and the target from one state).
    std::set<int> unseenTarget(int actor, const QString &from, const QString &to, const QString &shownAtTarget) const
    {
        const bool sourceSeen = std::any_of(m_history.begin(), m_history.end(), [&](const Snapshot &tree) { return exists(tree, from); });
        const bool unseen = shownAtTarget.isEmpty() || !m_before.count(to) || m_before.at(to).id != shownAtTarget;
        return from != to && unseen && sourceSeen && exists(m_before, to) && unsure(actor, to) ? std::set<int>{EEXIST} : std::set<int>{};
    }
    // Whether new contents of the item `id` were stored by a client of the account during the
    // step (its own upload, not a new file's).
    bool rewrittenDuringStep(const QString &id)
    {
        const QString route = QStringLiteral("/files/%1/s3/multipartupload").arg(id);
        const auto entries = m_service.log().entries();
        return std::any_of(entries.begin(), entries.end(), [&](const dev::LoggedRequest &request) {
            return request.sequence > m_stepStart && request.method == QLatin1String("PUT") && request.path == route && request.status == 200;
        });
    }

    // A file a mount made under a name a stored item was renamed away from moments before (as
    // `mv f f.old; touch f`, or an editor's save) takes that item back: its contents are the
    // item's next version, and the old ones stay under the other name as the mount's own file
    // until a later poll stores them as a new item.
    void takenBack(int actor, const QString &holder, const QString &path)
    {
        if (holder.isEmpty())
            return;
        const auto away = std::find_if(m_before.begin(), m_before.end(), [&](const auto &e) { return e.second.id == holder && e.first != path; });
        if (away == m_before.end())
            return;
        supersede(holder);
        // The mount lists the old contents under that name while it keeps them.
        m_keptAway[actor].insert(away->first);
    }

    void supersede(const QString &id)
    {
        if (id.isEmpty())
            return;
        m_outcome += QStringLiteral("item %1 replaced; ").arg(id);
        std::erase_if(m_promises, [&](const Promise &p) { return p.id == id; });
    }
    // An operation by name on `path`, whose look at what the mount showed there (`meant`) found
    // nothing: that look may meet the kernel's cached answer of a moment before while the
    // operation meets the mount's own kept listing. Where another client changed the name, the
    // mount acted on any file the name held in a state it may still see.
    void supersedeShownEarlier(int actor, const QString &path, const QString &meant)
    {
        if (!meant.isEmpty() || !unsure(actor, path))
            return;
        QSet<QString> shown;
        for (const Snapshot &tree : m_history) {
            if (tree.count(path) && !tree.at(path).folder)
                shown.insert(tree.at(path).id);
        }
        for (const QString &id : std::as_const(shown))
            supersede(id);
    }
    // The item a mount showed at `path` just before a write (`shown`) may have left the name
    // unseen (another client moved, renamed or removed it). The open asks the service of it and
    // may learn so, and the kernel then forgets the name: the write reaches that item, or, where
    // the kernel looked the name up again first, what the mount shows there after it (`after`),
    // or a new file where that is no stored item; as on a disk where another program's rename
    // and the open race. Which one, the service tells once the upload is through: where the
    // step holds the storage refusing, it takes the parts until then, and refuses again after.
    QString meantAfterOpen(int actor, const QString &path, const QString &shown, const QString &after)
    {
        const bool left = !shown.isEmpty() && (!m_before.count(path) || m_before.at(path).id != shown) && unsure(actor, path);
        if (!left || after.isEmpty() || after == shown)
            return shown;
        if (m_storageHeld) {
            m_outcome += QStringLiteral("stored to learn its item; ");
            releaseStorage();
            drainUploads();
            holdStorage();
        } else {
            drainUploads();
        }
        if (rewrittenDuringStep(shown))
            return shown;
        const bool stored = std::any_of(m_before.begin(), m_before.end(), [&](const auto &e) { return e.second.id == after; });
        return stored ? after : QString();
    }
    // A file the mount wrote as new (`meant` empty: it knew no item of its name) or as another
    // item than the one holding its name on the service (`held`: it showed an item removed
    // since): without "intent" the mount still stores over `held`, as it does until what a
    // program meant reaches the completion.
    void unknownItemReplaced(int actor, const QString &meant, const QString &held)
    {
        if (isMount(actor) && meant != held && !held.isEmpty() && !m_sets.contains(QStringLiteral("intent")))
            supersede(held);
    }
    // `meant`: the item a mount wrote, as it showed it at `path`. Its contents go to that item
    // wherever it is now: another client may have renamed it meanwhile, as a program writes on
    // a disk into a file someone renamed.
    void promise(int actor, const QString &path, const QByteArray &bytes, const QString &meant = {})
    {
        m_contents[sha1Of(bytes)] = bytes;
        m_promises.push_back({sha1Of(bytes), path, actor, m_step, {}, isMount(actor) && meant.isEmpty()});
        const auto held = std::find_if(m_before.begin(), m_before.end(), [&](const auto &e) { return !meant.isEmpty() && e.second.id == meant; });
        if (held != m_before.end()) {
            m_promises.back().path = held->first;
            m_promises.back().id = meant;
        }
        // While the service is down or out the mount's earlier close of the file still waits: a
        // later close supersedes it, and only the last one goes up. A rewrite made once the
        // mount knew the service out starts from the version it knew: where another client
        // stored other contents unheard of, it goes beside them under a free name, as a new item.
        if (m_serviceDown && isMount(actor)) {
            m_promises.back().id.clear();
            const Promise last = m_promises.back();
            std::erase_if(m_promises, [&](const Promise &p) { return p.step == m_step && p.actor == actor && p.path == last.path; });
            m_promises.push_back(last);
            m_pathsWrittenWhileOut.insert(last.path);
            m_goneWhileOut.erase(last.path);
            m_movedInWhileOut.erase(last.path);
        }
    }
    // Promises of `from` go with the item to `to` (a rename).
    void moved(const QString &fromId, const QString &to, bool rebind)
    {
        for (Promise &p : m_promises) {
            if (!fromId.isEmpty() && p.id == fromId) {
                p.path = to;
                if (rebind)
                    p.id.clear();
            }
        }
    }

    // (a): every promise is a current item's contents, under its name or a free name of it with
    // a notice.
    // Waits until neither mount has a closed file waiting for its upload; a failure when one
    // does not drain.
    void drainUploads()
    {
        for (FuseMount *mount : {m_mount.get(), m_mount2.get()}) {
            if (mount && !test::waitUntil([&] { return mount->pendingUploads().files == 0; }, Guard) && m_failure.isEmpty())
                m_failure = QStringLiteral("a mount's uploads did not drain: %1 files wait").arg(mount->pendingUploads().files);
        }
        // And the removals kept during an outage, once the service is back: each one's entry goes
        // from the store once it is made, or found not to be.
        if (!m_serviceOut && !test::waitUntil([&] { return keptRemovalsWaiting() == 0; }, Guard) && m_failure.isEmpty())
            m_failure = QStringLiteral("the kept removals were not made: %1 wait").arg(keptRemovalsWaiting());
    }
    qsizetype keptRemovalsWaiting() const
    {
        const QString store = provider::mount::WaitingUploads::folderFor(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                                                       m_host->domain().identifier);
        return QDir(store)
            .entryList({QStringLiteral("removal-*") + provider::mount::WaitingUploads::EntrySuffix,
                        QStringLiteral("move-*") + provider::mount::WaitingUploads::EntrySuffix},
                       QDir::Files)
            .size();
    }

    // (h): once the service is back and the mounts made what they kept, each stored item a mount
    // moved during the outage (answered 0) is where its last move took it, unless another client
    // touched it, or the name it went to, meanwhile unheard of, or the mount removed it after.
    void checkKeptMoves(const std::set<QString> &removedIds)
    {
        const std::vector<KeptMove> kept = std::exchange(m_keptMoves, {});
        if (kept.empty() || !m_failure.isEmpty())
            return;
        drainUploads();
        const Snapshot tree = snapshot();
        std::map<QString, const KeptMove *> last; // by item
        for (const KeptMove &move : kept)
            last[move.id] = &move;
        for (const auto &[id, move] : last) {
            const bool touched = std::any_of(kept.begin(), kept.end(), [&](const KeptMove &m) {
                return m.id == id && (changedUnheard(m.actor, m.from) || changedUnheard(m.actor, m.to));
            });
            if (touched || removedIds.count(id)) {
                m_outcome += QStringLiteral("move of %1 to %2 kept, touched elsewhere or removed after; ").arg(move->from, move->to);
                continue;
            }
            m_outcome += QStringLiteral("move of %1 to %2 kept; ").arg(move->from, move->to);
            const auto at = std::find_if(tree.begin(), tree.end(), [&](const auto &e) { return e.second.id == id; });
            if (at == tree.end() || at->first != move->to) {
                fail(QStringLiteral("(h) %1 answered the move of %2 to %3 (item %4) with 0 during the outage, and once the service is back it "
                                    "holds the item at %5")
                         .arg(QLatin1String(actorName(move->actor)), move->from, move->to, id, at == tree.end() ? QStringLiteral("nowhere") : at->first));
                return;
            }
        }
    }

    // (h): once the service is back and the mounts made what they kept, each stored item a mount
    // removed during the outage (answered 0) is gone from the service, unless another client
    // changed it meanwhile unheard of (the mount then shows it again); a new file the mount gave
    // its name meanwhile is stored under that name, not beside it.
    void checkKeptRemovals()
    {
        std::set<QString> removedIds;
        for (const KeptRemoval &removal : m_keptRemovals)
            removedIds.insert(removal.id);
        checkKeptMoves(removedIds);
        const std::vector<KeptRemoval> kept = std::exchange(m_keptRemovals, {});
        if (kept.empty() || !m_failure.isEmpty())
            return;
        drainUploads();
        const Snapshot tree = snapshot();
        for (const KeptRemoval &removal : kept) {
            if (changedUnheard(removal.actor, removal.path)) {
                m_outcome += QStringLiteral("removal of %1 kept, changed elsewhere; ").arg(removal.path);
                continue;
            }
            m_outcome += QStringLiteral("removal of %1 kept; ").arg(removal.path);
            const auto still = std::find_if(tree.begin(), tree.end(), [&](const auto &e) { return e.second.id == removal.id; });
            if (still != tree.end()) {
                fail(QStringLiteral("(h) %1 answered the removal of %2 (item %3) with 0 during the outage, and once the service is back it "
                                    "still holds it, at %4")
                         .arg(QLatin1String(actorName(removal.actor)), removal.path, removal.id, still->first));
                return;
            }
            const auto written = std::find_if(m_promises.rbegin(), m_promises.rend(), [&](const Promise &p) {
                return p.step == m_step && p.actor == removal.actor && p.path == removal.path;
            });
            if (!removal.folder && written != m_promises.rend() && (!tree.count(removal.path) || tree.at(removal.path).sha1 != written->sha1)) {
                fail(QStringLiteral("(h) %1 wrote %2 anew after its removal during the outage, and the service does not hold that file "
                                    "under the name (SHA-1 %3), but %4")
                         .arg(QLatin1String(actorName(removal.actor)), removal.path, written->sha1.left(10),
                              tree.count(removal.path) ? tree.at(removal.path).sha1.left(10) : QStringLiteral("nothing")));
                return;
            }
        }
    }

    void checkPromises(const Snapshot &tree)
    {
        for (const auto &[path, entry] : tree) {
            const auto torn = m_forbidden.find(entry.sha1);
            if (!entry.folder && torn != m_forbidden.end()) {
                fail(QStringLiteral("(f) %1 holds bytes written at step %2 that were never closed (SHA-1 %3)")
                         .arg(path)
                         .arg(torn->second)
                         .arg(entry.sha1.left(10)));
                return;
            }
        }
        for (Promise &p : m_promises) {
            if (p.keptLocally)
                continue;
            const QString folder = folderOf(p.path);
            const QString name = leafOf(p.path);
            // New contents of an item another client removed go into its folder as a new file.
            const bool meantGone = !p.id.isEmpty() && std::none_of(tree.begin(), tree.end(), [&](const auto &e) { return e.second.id == p.id; });
            std::optional<QString> found;
            for (const auto &[path, entry] : tree) {
                if (entry.folder || entry.sha1 != p.sha1 || folderOf(path) != folder || !isFreeNameOf(leafOf(path), name))
                    continue;
                if (!p.id.isEmpty() && entry.id != p.id && !meantGone)
                    continue;
                if (!found || path == p.path)
                    found = path;
            }
            if (!found && isMount(p.actor) && keptLocally(p)) {
                p.keptLocally = true;
                continue;
            }
            if (!found) {
                const auto holder = tree.find(p.path);
                fail(QStringLiteral("(a) %1 was told at step %2 that %3 is stored (SHA-1 %4), and no current item holds it; %3 is now %5")
                         .arg(QLatin1String(actorName(p.actor)))
                         .arg(p.step)
                         .arg(p.path, p.sha1.left(10),
                              holder == tree.end() ? QStringLiteral("gone")
                                                   : QStringLiteral("item %1 with SHA-1 %2").arg(holder->second.id, holder->second.sha1.left(10))));
                return;
            }
            // The notice is delivered on this thread, a moment after the close.
            if (*found != p.path && isMount(p.actor) && !test::waitUntil([&] { return noticeNames(p.actor, leafOf(*found)); }, 10s)) {
                fail(QStringLiteral("(a) %1 stored %2 as %3 without a notice").arg(QLatin1String(actorName(p.actor)), p.path, *found));
                return;
            }
            p.path = *found;
            p.id = tree.at(*found).id;
        }
    }
    // A mount's file the service refused for good (its folder gone, a name refused): its
    // contents are in the folder the mount keeps them in, and a notice names where. The name is
    // the file's, or the one its item had on the service by then (another client renamed it
    // before trashing it), or a free one after either: the contents and the notice tell.
    bool keptLocally(const Promise &p) const
    {
        const QString kept = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/FerrowFileProvider/Not uploaded/") + m_service.host();
        for (const QFileInfo &file : QDir(kept).entryInfoList(QDir::Files)) {
            QFile contents(file.filePath());
            if (!contents.open(QIODevice::ReadOnly)
                || QString::fromLatin1(QCryptographicHash::hash(contents.readAll(), QCryptographicHash::Sha1).toHex()) != p.sha1)
                continue;
            if (test::waitUntil([&] { return noticeNames(p.actor, file.filePath()); }, 10s))
                return true;
        }
        return false;
    }
    bool noticeNames(int actor, const QString &name) const
    {
        for (const UserNotification &notice : m_notices[actor]->delivered()) {
            if (notice.title.contains(name) || notice.informativeText.contains(name) || notice.subtitle.value_or(QString()).contains(name))
                return true;
        }
        return false;
    }

    // (b): a listing of `folder` by `actor`, between m_before and `after`; `busy` names changed
    // by another client during it.
    void checkListing(int actor, const QString &folder, const QStringList &names, const Snapshot &after, const QSet<QString> &busy = {})
    {
        // A change through the mount forgets its kept listing of the folder: the step after it.
        const int since = std::min(std::max(m_lastPoll, m_folderChangedByMount[actor].count(folder) ? m_folderChangedByMount[actor][folder] + 1 : -1),
                                   int(m_history.size()) - 1);
        // Every snapshot since then, the one before the listing and the one after it.
        std::vector<const Snapshot *> trees;
        for (size_t i = size_t(std::max(since, 0)); i < m_history.size(); ++i)
            trees.push_back(&m_history[i]);
        trees.push_back(&after);
        const auto childrenOf = [&](const Snapshot &tree) {
            std::map<QString, QString> children;
            for (const auto &[path, entry] : tree) {
                if (folderOf(path) == folder && path != folder)
                    children[leafOf(path)] = entry.id;
            }
            return children;
        };
        std::map<QString, QString> throughout = childrenOf(*trees.front());
        std::set<QString> ever;
        for (const Snapshot *tree : trees) {
            const auto children = childrenOf(*tree);
            std::erase_if(throughout, [&](const auto &child) {
                const auto there = children.find(child.first);
                return there == children.end() || there->second != child.second;
            });
            for (const auto &child : children)
                ever.insert(child.first);
        }
        const QSet<QString> listed(names.begin(), names.end());
        for (const auto &[name, id] : throughout) {
            if (!busy.contains(name) && !listed.contains(name))
                fail(QStringLiteral("(b) the listing of \"%1\" by %2 misses %3 (item %4), there all along")
                         .arg(folder, QLatin1String(actorName(actor)), name, id));
        }
        for (const QString &name : names) {
            if (!busy.contains(name) && !ever.count(name) && !isFreeNameOfAny(name, ever) && !m_keptAway[actor].count(joined(folder, name)))
                fail(QStringLiteral("(b) the listing of \"%1\" by %2 holds %3, gone all along").arg(folder, QLatin1String(actorName(actor)), name));
        }
        if (names.size() != listed.size())
            fail(QStringLiteral("(b) the listing of \"%1\" by %2 repeats a name: %3").arg(folder, QLatin1String(actorName(actor)), names.join(QLatin1Char(' '))));
    }
    static bool isFreeNameOfAny(const QString &name, const std::set<QString> &names)
    {
        return std::any_of(names.begin(), names.end(), [&](const QString &other) { return isFreeNameOf(name, other); });
    }

    // (c): bytes read from the item `id` (or, when the reader could not tell, any item) are one
    // whole version.
    void checkRead(const QString &path, const QByteArray &bytes, const std::set<QString> &versions, bool prefixes = false)
    {
        const QString sha1 = sha1Of(bytes);
        if (versions.count(sha1))
            return;
        if (prefixes && std::any_of(versions.begin(), versions.end(), [&](const QString &version) {
                return m_contents.count(version) && m_contents.at(version).startsWith(bytes);
            }))
            return;
        QString pieces;
        for (qsizetype at = 0; at < bytes.size() && pieces.size() < 200;) {
            const qsizetype end = bytes.indexOf('>', at);
            if (bytes.at(at) != '<' || end < 0) {
                pieces += QStringLiteral("[%1 unknown bytes]").arg(bytes.size() - at);
                break;
            }
            const QByteArray header = bytes.mid(at + 1, end - at - 1);
            pieces += QString::fromLatin1(header) + QLatin1Char(' ');
            at += std::max(header.mid(header.indexOf(':') + 1).toLongLong(), end - at + 1);
        }
        fail(QStringLiteral("(c) a read of %1 gave %2 bytes that are no version of it: %3").arg(path).arg(bytes.size()).arg(pieces));
    }
    // Every content of every item that was at `path` in a snapshot of the seed (a mount may still
    // show any of them there), wherever the item was then, and `more`.
    std::set<QString> versionsOf(const QString &path, std::initializer_list<QString> more = {})
    {
        std::set<QString> versions(more);
        std::set<QString> items;
        for (const Snapshot &tree : m_history) {
            if (const auto found = tree.find(path); found != tree.end())
                items.insert(found->second.id);
        }
        for (const Snapshot &tree : m_history) {
            for (const auto &[p, entry] : tree) {
                if (items.count(entry.id))
                    versions.insert(entry.sha1);
            }
        }
        return versions;
    }

    QByteArray contentsFor(int length)
    {
        const QByteArray bytes = piece(QStringLiteral("s%1k%2n%3").arg(m_seed).arg(m_step).arg(++m_pieces), length);
        m_contents[sha1Of(bytes)] = bytes;
        if (m_serviceOut)
            m_writtenWhileOut.insert(sha1Of(bytes));
        return bytes;
    }
    int randomLength() { return m_sizes.chance(70) ? 20 + m_sizes.below(400) : 1000 + m_sizes.below(70 * 1024); }

    void runStep(const Op &op);
    void runSeed(quint64 seed);

    std::shared_ptr<fileprovider::DomainHost> m_host2;
    std::unique_ptr<FuseMount> m_mount2;
    QString m_folder2;
    QString m_base; // the model's folder on the service
    QString m_roots[2];
    std::shared_ptr<test::RecordingUserNotifications> m_notices[2];

    quint64 m_seed = 0;
    QStringList m_sets;
    std::vector<Op> m_ops;
    std::vector<QString> m_outcomes;
    int m_step = 0;
    quint64 m_stepStart = 0; // the service's last request before the step
    int m_pieces = 0;
    Random m_sizes{0};
    QString m_outcome;
    QString m_failure;
    QString m_replay;

    Snapshot m_before;              // the service before the step
    std::vector<Snapshot> m_history; // the service before each step (index: step)
    int m_lastPoll = 0;             // the step of the last poll
    std::map<QString, std::map<int, int>> m_changedBy; // path → actor → step
    std::map<QString, int> m_folderChangedByMount[4];  // folder → step of the actor's last change in it
    std::set<QString> m_keptAway[4]; // names an item was taken back from: the mount's own file there
    std::vector<Promise> m_promises;
    std::map<QString, QByteArray> m_contents;
    qint64 m_clockSeconds = 0; // how far the mounts' clock moved
    // (item, mount) → when that mount made the item, on the mounts' clock: each mount keeps its
    // own record, whatever another client did with the item since.
    std::map<std::pair<QString, int>, qint64> m_made;
    bool m_serviceDown = false; // every request of the step is refused (503)
    bool m_serviceOut = false; // every request of the step goes unanswered (an outage)
    // The contents the mounts wrote during the outage (their SHA-1s) and the paths they wrote:
    // waiting, they are what the mount reads and lists.
    std::set<QString> m_writtenWhileOut;
    std::set<QString> m_pathsWrittenWhileOut;
    // The names a mount removed during the outage (answered 0), which it shows gone until it
    // writes one anew, and the stored items' removals it kept, to be made once the service is back.
    std::set<QString> m_goneWhileOut;
    struct KeptRemoval
    {
        QString path;
        QString id;
        int actor = MountA;
        bool folder = false;
    };
    std::vector<KeptRemoval> m_keptRemovals;
    // Where a mount moved stored items during the outage (answered 0): what each new name shows,
    // with the name the item had before the outage; and the moves it kept, in their order.
    struct MovedIn
    {
        QString origin;
        Entry entry;
    };
    std::map<QString, MovedIn> m_movedInWhileOut;
    struct KeptMove
    {
        QString from;
        QString to;
        QString id;
        int actor = MountA;
    };
    std::vector<KeptMove> m_keptMoves;

    // ---- The faults the store of waiting uploads must survive ----

    std::map<QString, int> m_forbidden; // SHA-1s of bytes never closed → the step that wrote them
    void forbid(const QByteArray &bytes)
    {
        m_forbidden.emplace(sha1Of(bytes), m_step);
        m_contents[sha1Of(bytes)] = bytes;
    }

    // The storage refuses every part until released: what a mount closes waits in its store
    // meanwhile.
    int m_storageHeld = 0; // the fault, while the storage refuses
    void holdStorage() { m_storageHeld = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500)); }
    void releaseStorage()
    {
        if (m_storageHeld)
            m_service.faults().remove(std::exchange(m_storageHeld, 0));
    }

    // "accounts": the account that signs in under the running mounts, and its home as the service
    // holds it (name → identifier).
    const QString OtherLogin = QStringLiteral("hanako");
    std::map<QString, QString> homeOf(const QString &login)
    {
        std::map<QString, QString> home;
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get("/folders/01/children?offset=0&limit=1000", {{"Authorization", m_service.bearerHeader(login).toStdString()}});
        if (!answer || answer->status != 200) {
            fail(QStringLiteral("the home of %1 could not be listed").arg(login));
            return home;
        }
        for (const QJsonValue &entry : QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("entries")).toArray())
            home[entry[QStringLiteral("name")].toString()] = entry[QStringLiteral("id")].toString();
        return home;
    }
    // As FerrowOSX and the registration do it: the shared credential first, then the user the
    // service answers for it.
    void signInUnderTheMounts(const QString &login)
    {
        storeCredential(login);
        common::OAuthManager::shared().reloadCredential();
        const auto user = common::KVTUser::decode(userJson(login));
        if (!user.ok()) {
            fail(QStringLiteral("%1 is no user of the service").arg(login));
            return;
        }
        common::SharedContainer::setCurrentUser(*user);
    }

    // "disks": the store's file system, full until emptied again.
    QString m_storeDisk;
    QString fillerPath() const { return m_storeDisk + QStringLiteral("/.filler"); }
    void fillStoreDisk()
    {
        const int fd = ::open(encoded(fillerPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(QStringLiteral("the store's disk could not be filled: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        // Large pieces, then single bytes into the last page.
        const std::vector<char> block(64 * 1024, 'f');
        for (size_t piece : {block.size(), size_t(1)}) {
            while (::write(fd, block.data(), piece) > 0) {
            }
        }
        ::close(fd);
    }
    void emptyStoreDisk() { ::unlink(encoded(fillerPath()).constData()); }

    // "kills": the mount as the program of its own runs it (FerrowFileProvider mount <domain>),
    // at ~/Ferrow/<domain>, with the shared credential in the session's keychain, where the
    // program reads it.
    QProcess m_child;
    QString m_childFolder;
    bool m_childSignedIn = false;
    bool startChildMount()
    {
        if (!m_childSignedIn) {
            const auto grant = m_service.signIn(m_service.demoLogin());
            const auto own = Keychain::shared().backend();
            Keychain::shared().setBackend(m_previousKeychain);
            kvt::FerrowCredential::setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                                         QDateTime::currentDateTimeUtc().addSecs(3600), grant.login),
                                                 m_service.host());
            Keychain::shared().setBackend(own);
            m_childSignedIn = true;
        }
        m_childFolder = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + m_service.host();
        m_child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_child.start(QStringLiteral(FERROW_FILE_PROVIDER_PATH), {QStringLiteral("mount"), m_service.host()});
        if (!m_child.waitForStarted(ferrow::test::scaledMs(30000)))
            return false;
        const bool answered = test::waitUntil([&] {
            m_child.waitForReadyRead(100);
            return m_child.canReadLine() || m_child.state() == QProcess::NotRunning;
        }, std::chrono::seconds(100));
        const QString line = answered ? QString::fromUtf8(m_child.readLine()) : QString();
        if (!line.startsWith(QStringLiteral("mounted\t"))) {
            fail(QStringLiteral("the mount's program did not mount: %1 %2").arg(line, QString::fromUtf8(m_child.readAllStandardError())));
            return false;
        }
        return true;
    }
    // Ends the program as a kill (SIGKILL) or a logout's stop (SIGTERM) does; the mount a kill
    // leaves behind answers nothing more, and goes.
    void endChildMount(bool kill)
    {
        if (kill)
            ::kill(pid_t(m_child.processId()), SIGKILL);
        else
            m_child.terminate();
        if (!m_child.waitForFinished(ferrow::test::scaledMs(100000)))
            fail(QStringLiteral("the mount's program did not end"));
        if (!kill && (m_child.exitStatus() != QProcess::NormalExit || m_child.exitCode() != 0))
            fail(QStringLiteral("the mount's program ended with %1: %2").arg(m_child.exitCode()).arg(QString::fromUtf8(m_child.readAllStandardError().right(2000))));
        m_child.readAllStandardError();
    }

    // The service answers every request with 503 until the returned fault is removed.
    int serviceDown()
    {
        m_serviceDown = true;
        m_pathsWrittenWhileOut.clear();
        return m_service.faults().add(dev::Fault::on(QString(), QStringLiteral(".*")).respondWith(503));
    }
    void serviceUp(int down)
    {
        m_service.faults().remove(down);
        m_serviceDown = false;
        m_serviceOut = false;
        // A mount that found the service out answers from what it knew until a call of its own
        // finds it back, a moment later: the next step starts once both have.
        for (const int mount : {MountA, MountB}) {
            const FuseMount *served = mount == MountA ? m_mount.get() : m_mount2.get();
            const bool back = !served || test::waitUntil([&] {
                if (!served->isOffline())
                    return true;
                guarded([&] { return listFolder(at(mount, QString())); });
                return !served->isOffline();
            }, StepGuard);
            if (!back)
                fail(QStringLiteral("%1 did not find the service back").arg(QLatin1String(actorName(mount))));
        }
    }
    // The service answers nothing (every connection dropped) until serviceUp().
    int serviceOut()
    {
        m_serviceDown = m_serviceOut = true;
        m_writtenWhileOut.clear();
        m_pathsWrittenWhileOut.clear();
        m_goneWhileOut.clear();
        m_keptRemovals.clear();
        m_movedInWhileOut.clear();
        m_keptMoves.clear();
        return m_service.faults().add(dev::Fault::on(QString(), QStringLiteral(".*")).dropConnection());
    }

    // The mount stops (what it closed and has not stored yet stays in the domain's store) and a
    // new one starts in its place, which knows nothing of what the other saw.
    void restart(int actor)
    {
        std::unique_ptr<FuseMount> &mount = actor == MountA ? m_mount : m_mount2;
        mount->unmount();
        mount.reset();
        startAgain(actor);
    }
    void startAgain(int actor)
    {
        std::unique_ptr<FuseMount> &mount = actor == MountA ? m_mount : m_mount2;
        auto fresh = std::make_unique<FuseMount>(actor == MountA ? m_host : m_host2);
        fresh->setUserNotifications(m_notices[actor]);
        configure(*fresh);
        QString why;
        if (!fresh->mount(actor == MountA ? m_folder : m_folder2, &why))
            fail(QStringLiteral("the mount did not start again: %1").arg(why));
        mount = std::move(fresh);
        std::erase_if(m_made, [actor](const auto &made) { return made.first.second == actor; });
    }
};

} // namespace mount_model

using mount_model::MountModelTest;

namespace mount_model {

void MountModelTest::runSeed(quint64 seed)
{
    m_seed = seed;
    // The mounts' own account of a seed, for the one being looked into.
    struct Printer : log::Logger
    {
        void logMessage(const log::LogMessage &message) override
        {
            std::fprintf(stderr, "log %s %s\n", qPrintable(message.queueLabel), qPrintable(message.message));
        }
    };
    const auto printer = std::make_shared<Printer>();
    if (qEnvironmentVariableIsSet("FERROW_MOUNT_MODEL_LOGS"))
        log::addLogger(printer, log::LevelAll);
    const auto unprint = qScopeGuard([&] { log::removeLogger(printer); });
    m_sets = setsToRun();
    if (m_storeDisk.isEmpty())
        m_sets.removeAll(QStringLiteral("disks"));
    m_ops = operationsOf(seed, stepsToRun(), m_sets);
    m_sizes = Random(seed ^ 0x5eedull);
    m_before = snapshot();
    for (m_step = 0; m_step < int(m_ops.size()); ++m_step) {
        m_history.push_back(m_before);
        m_outcome.clear();
        const auto entries = m_service.log().entries();
        m_stepStart = entries.empty() ? 0 : entries.back().sequence;
        runStep(m_ops[size_t(m_step)]);
        // A close answers once the file is on the local disk; the promises hold once what the
        // mounts closed has gone up behind it.
        drainUploads();
        m_outcomes.push_back(m_outcome);
        if (qEnvironmentVariableIsSet("FERROW_MOUNT_MODEL_TRACE"))
            std::printf("%d. %s => %s\n%s\n", m_step, qPrintable(m_ops[size_t(m_step)].text()), qPrintable(m_outcome), qPrintable(requestsOfStep()));
        if (!m_failure.isEmpty())
            break;
        const Snapshot after = snapshot();
        checkPromises(after);
        if (!m_failure.isEmpty())
            break;
        for (const Promise &p : m_promises) {
            if (p.step == m_step && p.made && !p.id.isEmpty())
                m_made[{p.id, p.actor}] = m_clockSeconds;
        }
        m_before = after;
    }
    if (m_failure.isEmpty() && qEnvironmentVariableIsSet("FERROW_MOUNT_MODEL_VERBOSE")) {
        m_step = int(m_ops.size()) - 1;
        m_failure = QStringLiteral("(passed)");
        std::printf("%s", qPrintable(replay()));
        return;
    }
    if (!m_failure.isEmpty()) {
        if (m_step >= int(m_ops.size()))
            m_step = int(m_ops.size()) - 1;
        ADD_FAILURE() << replay().toStdString();
    }
}

void MountModelTest::runStep(const Op &op)
{
    const int a = op.actor;
    const QString path = op.name;
    const int fault = isMount(a) ? addFault(op.fault) : 0;
    const auto removeFault = qScopeGuard([&] {
        if (fault)
            m_service.faults().remove(fault);
    });
    const Snapshot &before = m_before;
    const auto idBefore = [&](const QString &p) { return before.count(p) ? before.at(p).id : QString(); };

    switch (op.kind) {
    case Kind::Create:
    case Kind::Rewrite:
    case Kind::Append: {
        const QByteArray piece = contentsFor(randomLength());
        int flags = O_WRONLY;
        if (op.kind == Kind::Create)
            flags |= O_CREAT | O_TRUNC | (op.flag ? O_EXCL : 0);
        else if (op.kind == Kind::Rewrite)
            flags |= O_TRUNC;
        else
            flags |= O_APPEND;
        const auto [shown, written, holder] = guarded([&] { QString id = identifierAt(at(a, path));
            const Written w = writeFile(at(a, path), flags, piece);
            return std::make_tuple(id, w, w.first() ? QString() : identifierAt(at(a, path))); });
        const bool exclusive = op.kind == Kind::Create && op.flag;
        // The item the mount wrote: none for a file made with O_EXCL, whatever a stale entry
        // showed just before; for a write without O_CREAT whose item could not be asked for
        // before (a lookup that failed), the one that holds the name after it.
        const QString meant = exclusive && !written.open ? QString()
                                                         : meantAfterOpen(a, path, shown.isEmpty() && op.kind != Kind::Create ? holder : shown, holder);
        if (!meant.isEmpty())
            m_outcome += QStringLiteral("item %1; ").arg(meant);
        expectErrno(QStringLiteral("open"), written.open, outcomes(a, {path}, [&](const Snapshot &tree) {
                        if (!isFolder(tree, folderOf(path)))
                            return ENOENT;
                        if (isFolder(tree, path))
                            return EISDIR;
                        if (!exists(tree, path))
                            return op.kind == Kind::Create ? 0 : ENOENT;
                        return exclusive ? EEXIST : 0;
                    }) + (exclusive ? std::set<int>{} : closeOutcomes(meant) + goneOutcomes(a, path)));
        if (written.open)
            break;
        expectErrno(QStringLiteral("write"), written.write, {0});
        expectErrno(QStringLiteral("close"), written.close, closeOutcomes(meant) + parentGone(a, path));
        if (written.first())
            break;
        changed(a, path);
        QByteArray stored = piece;
        if (op.kind == Kind::Append) {
            // The contents the mount appended to: the item's own, as the service held them.
            const auto found = std::find_if(before.begin(), before.end(), [&](const auto &e) { return e.second.id == meant; });
            if (found == before.end() || !m_contents.count(found->second.sha1)) {
                // An item the model cannot name before the step: only its end is known.
                supersede(meant);
                break;
            }
            stored = m_contents[found->second.sha1] + piece;
        }
        supersede(meant);
        unknownItemReplaced(a, meant, idBefore(path));
        if (meant.isEmpty() && !exclusive)
            takenBack(a, holder, path);
        promise(a, path, stored, meant);
        break;
    }
    case Kind::Rename: {
        const QString to = op.target;
        const auto [ids, error] = guarded([&] {
            const QString from = identifierAt(at(a, path));
            const auto ids = std::make_pair(from, identifierAt(at(a, to)));
            return std::make_pair(ids, errnoOf(::rename(encoded(at(a, path)).constData(), encoded(at(a, to)).constData())));
        });
        expectErrno(QStringLiteral("rename"), error, outcomes(a, {path, to}, [&](const Snapshot &tree) {
                        if (!exists(tree, path) || !isFolder(tree, folderOf(to)))
                            return ENOENT;
                        if (path == to)
                            return 0;
                        if (isFolder(tree, to))
                            return EISDIR;
                        // A target the mount does not know yet: the service refuses the rename
                        // onto it (409, EEXIST); nothing is replaced unseen.
                        if (exists(tree, to) && unsure(a, to) && !ids.second.size())
                            return EEXIST;
                        // A move and rename goes as a move under the old name first: an item of
                        // that name in the target folder refuses it (until "moves").
                        if (!m_sets.contains(QStringLiteral("moves")) && folderOf(path) != folderOf(to) && leafOf(path) != leafOf(to)
                            && exists(tree, joined(folderOf(to), leafOf(path))))
                            return EEXIST;
                        return 0;
                    }) + goneOutcomes(a, to) + unseenTarget(a, path, to, ids.second)
                        // While the service is out, a rename the mount cannot keep answers EIO.
                        + (m_serviceOut ? std::set<int>{EIO} : std::set<int>{}));
        if (m_serviceOut && !error)
            movedWhileOut(a, path, to, ids.first.isEmpty() ? idBefore(path) : ids.first);
        if (error)
            break;
        changed(a, path);
        changed(a, to);
        if (path != to) {
            supersede(ids.second);
            unknownItemReplaced(a, ids.second, idBefore(to) != ids.second ? idBefore(to) : QString());
            // The kernel looks a rename's target up again, and the mount answers from its listing,
            // which may be newer than what the program saw there just before (an item that went
            // away since, or nothing where another client has put an item since): the rename
            // replaces the item the mount lists under the name now.
            if ((!ids.second.isEmpty() && ids.second != idBefore(to)) || (ids.second.isEmpty() && unsure(a, to)))
                supersede(idBefore(to));
            const bool rebind = !ids.second.isEmpty() || before.count(to);
            if (!ids.first.isEmpty() && ids.first != idBefore(path) && !idBefore(path).isEmpty()) {
                // The item the mount showed went elsewhere and another holds the name now: the
                // mount renames one of them (by name, as unlink, where it knows the holder by
                // then). No other client acts during the step: the holder went if it left the
                // name.
                const Snapshot after = snapshot();
                const bool holderWent = !after.count(path) || after.at(path).id != idBefore(path);
                moved(holderWent ? idBefore(path) : ids.first, to, rebind);
            } else {
                moved(ids.first.isEmpty() ? idBefore(path) : ids.first, to, rebind);
            }
        }
        break;
    }
    case Kind::BackupSave: {
        // As vim and Emacs save by default: the original renamed away, a new file written under
        // its name, the backup removed.
        const QString backup = path + QLatin1Char('~');
        const QByteArray bytes = contentsFor(randomLength());
        struct Saved
        {
            QString id;
            int renamed = 0;
            Written written;
            int removed = 0;
            QString idAfter;
        };
        const Saved saved = guarded([&] {
            Saved s;
            s.id = identifierAt(at(a, path));
            s.renamed = errnoOf(::rename(encoded(at(a, path)).constData(), encoded(at(a, backup)).constData()));
            if (s.renamed)
                return s;
            s.written = writeFile(at(a, path), O_WRONLY | O_CREAT | O_TRUNC, bytes);
            if (s.written.first())
                return s;
            s.removed = errnoOf(::unlink(encoded(at(a, backup)).constData()));
            s.idAfter = identifierAt(at(a, path));
            return s;
        });
        expectErrno(QStringLiteral("rename"), saved.renamed,
                    outcomes(a, {path}, [&](const Snapshot &tree) { return exists(tree, path) && !isFolder(tree, path) ? 0 : ENOENT; }));
        if (saved.renamed)
            break;
        changed(a, path);
        changed(a, backup);
        supersede(idBefore(backup));
        // By name, as unlink: what the mount showed, or what holds the name now.
        moved(saved.id, backup, false);
        moved(idBefore(path), backup, false);
        expectErrno(QStringLiteral("write"), saved.written.first(), {0});
        if (saved.written.first())
            break;
        promise(a, path, bytes);
        // A new file unless the save took the item back.
        m_promises.back().made = saved.id.isEmpty() || saved.idAfter != saved.id;
        // A mount that renamed away an item of the name it did not know yet may lose the backup's
        // name (until "stale"): the item stays under it.
        expectErrno(QStringLiteral("unlink"), saved.removed,
                    !m_sets.contains(QStringLiteral("stale")) && unsure(a, path) ? std::set<int>{0, ENOENT} : std::set<int>{0});
        // Removed with the backup or not, where the mount's rename took the item it showed is
        // not known: another client may have moved it to another folder meanwhile.
        supersede(saved.id);
        supersede(idBefore(path));
        supersedeShownEarlier(a, path, saved.id);
        // A file the mount made itself at most EditorSaves::TemporaryFor (60 s of its clock)
        // before is a program's temporary file renamed into place: not taken back.
        const auto made = m_made.find({saved.id, a});
        const bool temporary = made != m_made.end() && m_clockSeconds - made->second <= 60;
        // A mount that showed an earlier item of the name renames away the one that holds it (as
        // an unlink removes it): the save keeps that one. One that showed an item another client
        // moved elsewhere moves it back under the backup's name, and takes back no item the name
        // did not hold on the service: the save makes a new one.
        const bool shownStale = unsure(a, path) && idBefore(path) != saved.id;
        const bool madeNew = std::none_of(m_before.begin(), m_before.end(), [&](const auto &e) { return e.second.id == saved.idAfter; });
        const bool stale = shownStale && (saved.idAfter == idBefore(path) || madeNew);
        if (m_sets.contains(QStringLiteral("editors")) && !saved.id.isEmpty() && saved.idAfter != saved.id && !temporary && !stale)
            fail(QStringLiteral("the save by rename gave %1 the item %2, not its own %3").arg(path, saved.idAfter, saved.id));
        break;
    }
    case Kind::Unlink: {
        const auto [meant, error] = guarded([&] { QString id = identifierAt(at(a, path));
            return std::make_pair(id, errnoOf(::unlink(encoded(at(a, path)).constData()))); });
        expectErrno(QStringLiteral("unlink"), error, outcomes(a, {path}, [&](const Snapshot &tree) {
                        if (!exists(tree, path))
                            return ENOENT;
                        return isFolder(tree, path) ? EISDIR : 0;
                    }));
        if (m_serviceOut)
            removedWhileOut(a, path, meant, error, false);
        if (!error) {
            // By name: what the mount showed there, or what holds the name now where it did not
            // know the change yet.
            changed(a, path);
            supersede(meant);
            supersede(idBefore(path));
            supersedeShownEarlier(a, path, meant);
        }
        break;
    }
    case Kind::Mkdir:
    case Kind::Rmdir: {
        const bool make = op.kind == Kind::Mkdir;
        const int error = guarded([&] {
            return errnoOf(make ? ::mkdir(encoded(at(a, path)).constData(), 0700) : ::rmdir(encoded(at(a, path)).constData()));
        });
        expectErrno(make ? QStringLiteral("mkdir") : QStringLiteral("rmdir"), error, outcomes(a, {path}, [&](const Snapshot &tree) {
                        if (make)
                            return !isFolder(tree, folderOf(path)) ? ENOENT : exists(tree, path) ? EEXIST : 0;
                        if (!exists(tree, path))
                            return ENOENT;
                        if (!isFolder(tree, path))
                            return ENOTDIR;
                        const bool empty = std::none_of(tree.begin(), tree.end(), [&](const auto &e) { return folderOf(e.first) == path; });
                        return empty ? 0 : ENOTEMPTY;
                    }));
        if (m_serviceOut && !make)
            removedWhileOut(a, path, idBefore(path), error, true);
        if (!error)
            changed(a, path);
        break;
    }
    case Kind::List: {
        const auto [names, error] = guarded([&] { return listFolder(at(a, path)); });
        expectErrno(QStringLiteral("readdir"), error, outcomes(a, {path}, [&](const Snapshot &tree) { return isFolder(tree, path) ? 0 : ENOENT; }));
        if (!error) {
            // During an outage the mount lists what it last knew of the folder: it may miss, or
            // still hold, what a client it hears of only at a poll changed unheard of.
            // Nor need it list or leave out a file it wrote meanwhile, which waits.
            QSet<QString> unheard;
            for (const Snapshot &tree : m_history) {
                for (const auto &[child, entry] : tree) {
                    if (m_serviceOut && folderOf(child) == path && child != path && unsure(a, child))
                        unheard.insert(leafOf(child));
                }
            }
            for (const QString &written : m_pathsWrittenWhileOut) {
                if (folderOf(written) == path && written != path)
                    unheard.insert(leafOf(written));
            }
            // What it removed meanwhile it shows nowhere.
            for (const QString &gone : m_goneWhileOut) {
                if (folderOf(gone) != path)
                    continue;
                unheard.insert(leafOf(gone));
                if (names.contains(leafOf(gone)))
                    fail(QStringLiteral("(h) the listing of \"%1\" by %2 holds %3, which it removed or renamed during the outage")
                             .arg(path, QLatin1String(actorName(a)), leafOf(gone)));
            }
            // What it moved there meanwhile it shows there.
            for (const auto &[to, moved] : m_movedInWhileOut) {
                if (folderOf(to) != path)
                    continue;
                unheard.insert(leafOf(to));
                if (!names.contains(leafOf(to)) && !unsure(a, moved.origin) && !unsure(a, to))
                    fail(QStringLiteral("(h) the listing of \"%1\" by %2 misses %3, which it moved there during the outage")
                             .arg(path, QLatin1String(actorName(a)), leafOf(to)));
            }
            checkListing(a, path, names, snapshot(), unheard);
        }
        break;
    }
    case Kind::Read: {
        const auto [read, id] = guarded([&] { auto read = readFile(at(a, path));
            return std::make_pair(read, identifierAt(at(a, path))); });
        const bool stale = staleReads(a, path);
        std::set<int> allowed = outcomes(a, {path}, [&](const Snapshot &tree) { return exists(tree, path) ? (isFolder(tree, path) ? EISDIR : 0) : ENOENT; });
        if (stale)
            allowed.insert(EIO);
        expectErrno(QStringLiteral("read"), read.second, allowed);
        if (!read.second) {
            std::set<QString> versions = versionsOf(path);
            // During an outage, also what it moved there meanwhile, and what the mount wrote
            // meanwhile, which waits.
            if (const auto moved = m_movedInWhileOut.find(path); moved != m_movedInWhileOut.end())
                versions.merge(versionsOf(moved->second.origin));
            versions.insert(m_writtenWhileOut.begin(), m_writtenWhileOut.end());
            checkRead(path, read.first, versions, stale);
        }
        break;
    }
    case Kind::ForkedChild: {
        // The parent writes half, a forked child that holds the descriptor closes it, the parent
        // writes the rest and closes: one version with all of it, never the half.
        const QByteArray bytes = contentsFor(randomLength());
        const int versionBefore = before.count(path) ? webJson("GET", QStringLiteral("/items/") + idBefore(path)).value(QStringLiteral("version")).toInt() : 0;
        struct Forked
        {
            QString meant;
            int open = 0, write = 0, child = 0, close = 0;
            QString holder;
        };
        const Forked forked = guarded([&] {
            Forked f;
            f.meant = identifierAt(at(a, path));
            const int fd = ::open(encoded(at(a, path)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) {
                f.open = errno;
                return f;
            }
            const qsizetype half = bytes.size() / 2;
            if (::write(fd, bytes.constData(), size_t(half)) != half)
                f.write = errno;
            const pid_t child = ::fork();
            if (child == 0)
                ::_exit(::close(fd) == 0 ? 0 : errno);
            int status = 0;
            ::waitpid(child, &status, 0);
            f.child = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (!f.write && ::write(fd, bytes.constData() + half, size_t(bytes.size() - half)) != bytes.size() - half)
                f.write = errno;
            f.close = errnoOf(::close(fd));
            f.holder = identifierAt(at(a, path));
            return f;
        });
        const QString meant = forked.open ? forked.meant : meantAfterOpen(a, path, forked.meant, forked.holder);
        expectErrno(QStringLiteral("open"), forked.open, outcomes(a, {path}, [&](const Snapshot &tree) {
                        return !isFolder(tree, folderOf(path)) ? ENOENT : isFolder(tree, path) ? EISDIR : 0;
                    }) + closeOutcomes(meant) + goneOutcomes(a, path));
        if (forked.open)
            break;
        expectErrno(QStringLiteral("write"), forked.write, {0});
        expectErrno(QStringLiteral("child's close"), forked.child, {0});
        expectErrno(QStringLiteral("close"), forked.close, closeOutcomes(meant) + parentGone(a, path));
        changed(a, path);
        if (forked.write || forked.child || forked.close)
            break;
        supersede(meant);
        unknownItemReplaced(a, meant, idBefore(path));
        if (meant.isEmpty())
            takenBack(a, forked.holder, path);
        promise(a, path, bytes, meant);
        const QString id = meant;
        if (!id.isEmpty() && id == idBefore(path) && versionBefore > 0) {
            drainUploads(); // the parent's close stored it behind the close
            const int version = webJson("GET", QStringLiteral("/items/") + id).value(QStringLiteral("version")).toInt();
            if (version != versionBefore + 1)
                fail(QStringLiteral("the forked child's close stored a version of its own: %1 went from version %2 to %3").arg(path).arg(versionBefore).arg(version));
        }
        break;
    }
    case Kind::SetTimes: {
        const qint64 seconds = 1'600'000'000 + m_step * 1000;
        const auto [error, shown] = guarded([&] {
            const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
            const int error = errnoOf(::utimensat(AT_FDCWD, encoded(at(a, path)).constData(), times, 0));
            struct stat st = {};
            ::stat(encoded(at(a, path)).constData(), &st);
            return std::make_pair(error, qint64(st.st_mtim.tv_sec));
        });
        // A time set is kept, or refused with EPERM; never a silent 0 (with "times").
        const bool strict = m_sets.contains(QStringLiteral("times"));
        expectErrno(QStringLiteral("utimensat"), error, outcomes(a, {path}, [&](const Snapshot &tree) { return exists(tree, path) ? 0 : ENOENT; }));
        if (!error && strict && shown != seconds)
            fail(QStringLiteral("utimensat of %1 answered 0 and the mount shows %2, not %3").arg(path).arg(shown).arg(seconds));
        if (!error)
            changed(a, path);
        break;
    }
    case Kind::ServiceCreate: {
        const QString folderId = folderIdOf(before, folderOf(path));
        if (folderId.isEmpty() || isFolder(before, path)) {
            m_outcome += QStringLiteral("no folder; ");
            break;
        }
        const QByteArray bytes = contentsFor(randomLength());
        const bool stored = serviceUpload(a, folderId, leafOf(path), QString(), bytes);
        m_outcome += stored ? QStringLiteral("stored; ") : QStringLiteral("refused; ");
        if (!stored) {
            fail(QStringLiteral("the service refused %1's upload of %2").arg(QLatin1String(actorName(a)), path));
            break;
        }
        changed(a, path);
        supersede(idBefore(path));
        promise(a, path, bytes);
        break;
    }
    case Kind::ServiceRewrite: {
        if (!before.count(path) || before.at(path).folder) {
            m_outcome += QStringLiteral("nothing there; ");
            break;
        }
        const QByteArray bytes = contentsFor(randomLength());
        if (!serviceUpload(a, QString(), QString(), idBefore(path), bytes)) {
            fail(QStringLiteral("the service refused new contents of %1").arg(path));
            break;
        }
        m_outcome += QStringLiteral("stored; ");
        changed(a, path);
        supersede(idBefore(path));
        promise(a, path, bytes);
        m_promises.back().id = idBefore(path);
        break;
    }
    case Kind::ServiceRename: {
        if (!before.count(path) || folderOf(path) != folderOf(op.target) || path == op.target) {
            m_outcome += QStringLiteral("not applicable; ");
            break;
        }
        int status = 0;
        webJson("PATCH", QStringLiteral("/files/") + idBefore(path), QJsonObject{{QStringLiteral("name"), leafOf(op.target)}}, a, &status);
        m_outcome += QStringLiteral("%1; ").arg(status);
        const int expected = before.count(op.target) ? 409 : 200;
        if (status != expected) {
            fail(QStringLiteral("the service answered %1's rename with %2, not %3").arg(QLatin1String(actorName(a))).arg(status).arg(expected));
            break;
        }
        if (status == 200) {
            changed(a, path);
            changed(a, op.target);
            moved(idBefore(path), op.target, false);
        }
        break;
    }
    case Kind::ServiceTrash: {
        if (!before.count(path)) {
            m_outcome += QStringLiteral("nothing there; ");
            break;
        }
        const auto answer = request(a, "DELETE", QStringLiteral("/files/") + idBefore(path));
        m_outcome += QStringLiteral("%1; ").arg(answer ? answer->status : -1);
        if (!answer || answer->status / 100 != 2) {
            fail(QStringLiteral("the service refused %1's trash of %2").arg(QLatin1String(actorName(a)), path));
            break;
        }
        changed(a, path);
        supersede(idBefore(path));
        break;
    }
    case Kind::ServiceMkdir: {
        const QString parent = folderIdOf(before, folderOf(path));
        if (parent.isEmpty() || before.count(path)) {
            m_outcome += QStringLiteral("not applicable; ");
            break;
        }
        int status = 0;
        webJson("POST", QStringLiteral("/folders"),
                QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), leafOf(path)},
                            {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}},
                a, &status);
        m_outcome += QStringLiteral("%1; ").arg(status);
        changed(a, path);
        break;
    }
    case Kind::Poll:
        poll();
        m_lastPoll = m_step + 1;
        break;
    case Kind::Restart: {
        Op write = op;
        write.kind = Kind::Create;
        write.flag = false;
        const int down = op.flag ? serviceDown() : 0;
        runStep(write);
        restart(a);
        if (down)
            serviceUp(down);
        break;
    }
    case Kind::Outage: {
        // Listed whole, the folders are what the mount knows while the service is out: what it
        // removes there it keeps.
        if (op.flag) {
            std::set<QString> folders;
            for (const Op &step : op.during) {
                if (step.kind == Kind::Unlink || step.kind == Kind::Rmdir || step.kind == Kind::Rename)
                    folders.insert(folderOf(step.name));
                if (step.kind == Kind::Rmdir)
                    folders.insert(step.name);
                if (step.kind == Kind::Rename)
                    folders.insert(folderOf(step.target));
            }
            for (const QString &folder : folders) {
                Op list;
                list.kind = Kind::List;
                list.actor = a;
                list.name = folder;
                const qsizetype told = m_outcome.size();
                runStep(list);
                m_outcome.insert(told, QStringLiteral("[first %1] ").arg(folder.isEmpty() ? QStringLiteral("/") : folder));
            }
            if (!m_failure.isEmpty())
                break;
        }
        const int out = serviceOut();
        for (const Op &step : op.during) {
            const qsizetype told = m_outcome.size();
            runStep(step);
            m_outcome.insert(told, QStringLiteral("[%1] ").arg(QLatin1String(kindName(step.kind))));
            if (!m_failure.isEmpty())
                break;
        }
        serviceUp(out);
        m_goneWhileOut.clear();
        m_movedInWhileOut.clear();
        checkKeptRemovals();
        break;
    }
    case Kind::WriteWhileDown: {
        Op write = op;
        write.kind = Kind::Create;
        write.flag = false;
        const int down = serviceDown();
        runStep(write);
        std::this_thread::sleep_for(std::chrono::milliseconds(op.downMs));
        serviceUp(down);
        break;
    }
    case Kind::KillWhileWriting: {
        // The mount's program writes the file and closes it while the storage refuses its parts,
        // so that it waits in the store; opens it again and writes; and ends (a kill, or a stop)
        // before the program closes it. The mount of this process stops for it, leaving it the
        // store, and starts again after, taking up what the program left waiting.
        if (!isFolder(before, folderOf(path)) || isFolder(before, path)) {
            m_outcome += QStringLiteral("not applicable; ");
            break;
        }
        m_mount->unmount();
        m_mount.reset();
        holdStorage();
        const auto again = qScopeGuard([&] {
            releaseStorage();
            startAgain(MountA);
        });
        if (!startChildMount())
            break;
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        const QString file = m_childFolder + QLatin1Char('/') + own + QStringLiteral("/model/") + path;
        const QByteArray closed = contentsFor(randomLength());
        const QByteArray more = contentsFor(randomLength());
        struct Kept
        {
            QString meant;
            Written written;
            int reopened = 0;
            int wrote = 0;
            int fd = -1;
        };
        Kept kept = guarded([&] {
            Kept k;
            k.meant = identifierAt(file);
            k.written = writeFile(file, O_WRONLY | O_CREAT | O_TRUNC, closed);
            if (k.written.first())
                return k;
            k.fd = ::open(encoded(file).constData(), O_WRONLY | (op.append ? O_APPEND : O_TRUNC));
            if (k.fd < 0) {
                k.reopened = errno;
                return k;
            }
            if (::write(k.fd, more.constData(), size_t(more.size())) != more.size())
                k.wrote = errno;
            return k;
        });
        endChildMount(op.flag);
        // On a mount that is gone: nothing of it is kept.
        if (kept.fd >= 0)
            ::close(kept.fd);
        ::umount2(encoded(m_childFolder).constData(), MNT_DETACH);
        if (!kept.meant.isEmpty())
            m_outcome += QStringLiteral("item %1; ").arg(kept.meant);
        expectErrno(QStringLiteral("program's open"), kept.written.open, closeOutcomes(kept.meant));
        if (kept.written.open)
            break;
        expectErrno(QStringLiteral("program's write"), kept.written.write, {0});
        expectErrno(QStringLiteral("program's close"), kept.written.close, closeOutcomes(kept.meant));
        if (kept.written.first())
            break;
        expectErrno(QStringLiteral("program's open again"), kept.reopened, {0});
        expectErrno(QStringLiteral("program's write again"), kept.wrote, {0});
        forbid(op.append ? closed + more : more);
        // A third mount of the account, to the other one: a change the user's own programs made.
        changed(OtherMachine, path);
        changed(MountA, path);
        supersede(kept.meant);
        unknownItemReplaced(MountA, kept.meant, idBefore(path));
        promise(MountA, path, closed, kept.meant);
        break;
    }
    case Kind::AccountSwitched: {
        // The file waits (the storage refuses its parts) when another account signs in under the
        // running mounts; the storage is back while that one is signed in; then the first one
        // signs in again.
        holdStorage();
        const auto release = qScopeGuard([&] { releaseStorage(); });
        Op write = op;
        write.kind = Kind::Create;
        write.flag = false;
        runStep(write);
        const std::map<QString, QString> theirs = homeOf(OtherLogin);
        signInUnderTheMounts(OtherLogin);
        releaseStorage();
        // The mount finds the other account before its next try, or when it counts what waits.
        if (!test::waitUntil([&] {
                const auto pending = m_mount->pendingUploads();
                return pending.files == pending.otherAccounts;
            }, StepGuard))
            fail(QStringLiteral("the mount's waiting files were not kept for their account"));
        // Its tries go on meanwhile, and send nothing.
        test::spinFor(std::chrono::milliseconds(300));
        const std::map<QString, QString> after = homeOf(OtherLogin);
        for (const auto &[name, id] : after) {
            if (!theirs.count(name))
                fail(QStringLiteral("(g) %1 (item %2) came into the home of %3, who signed in while it waited").arg(name, id, OtherLogin));
        }
        signInUnderTheMounts(m_service.demoLogin());
        break;
    }
    case Kind::DiskFull: {
        // The file waits (the storage refuses its parts); the store's disk fills up; the mount
        // writes the file again, which the disk cannot take.
        if (m_storeDisk.isEmpty()) {
            m_outcome += QStringLiteral("no disk of its own; ");
            break;
        }
        holdStorage();
        const auto release = qScopeGuard([&] { releaseStorage(); });
        Op write = op;
        write.kind = Kind::Create;
        write.flag = false;
        runStep(write);
        if (m_promises.empty() || m_promises.back().step != m_step)
            break; // not written: nothing waits
        const QByteArray closed = m_contents[m_promises.back().sha1];
        fillStoreDisk();
        const auto emptied = qScopeGuard([&] { emptyStoreDisk(); });
        const QByteArray more = contentsFor(randomLength());
        const Written again = guarded([&] { return writeFile(at(a, path), O_WRONLY | (op.append ? O_APPEND : O_TRUNC), more); });
        // The file is the mount's own, waiting: nothing another client did reaches it.
        expectErrno(QStringLiteral("open again"), again.open, {0, ENOSPC});
        if (again.open)
            break;
        expectErrno(QStringLiteral("write again"), again.write, {0, ENOSPC});
        // Contents written whole that the disk cannot keep: the close waits for their upload, as a
        // close without a store does, and the storage refuses it here.
        expectErrno(QStringLiteral("close again"), again.close, again.write ? std::set<int>{0, ENOSPC} : std::set<int>{0, EIO});
        const QByteArray rewritten = op.append ? closed + more : more;
        if (again.first()) {
            forbid(rewritten);
            break;
        }
        // The disk took them after all (its last pages, or the close waited for the upload).
        const QString id = m_promises.back().id;
        supersede(id);
        m_promises.erase(std::remove_if(m_promises.begin(), m_promises.end(), [&](const Promise &p) { return p.step == m_step && p.sha1 == sha1Of(closed); }),
                         m_promises.end());
        promise(a, path, rewritten, id);
        break;
    }
    case Kind::ReadWhileRewritten: {
        // A reader through the mount while `other` (the other mount, the web or the machine)
        // stores new contents: each read is one whole version, old or new.
        const int writer = op.other == Web && op.flag ? MountB : op.other;
        const QByteArray bytes = contentsFor(randomLength());
        std::atomic<bool> writing{true};
        auto reads = std::async(std::launch::async, [&] {
            std::vector<std::pair<QByteArray, int>> got;
            do
                got.push_back(readFile(at(a, path)));
            while (writing && got.size() < 50);
            got.push_back(readFile(at(a, path)));
            return got;
        });
        bool stored = false;
        QString meant = idBefore(path);
        if (isMount(writer) && writer != a) {
            const auto [id, written] = guarded([&] { QString id = identifierAt(at(writer, path));
                return std::make_pair(id, writeFile(at(writer, path), O_WRONLY | O_TRUNC, bytes)); });
            stored = written.first() == 0;
            meant = id;
        } else if (!isMount(writer) && before.count(path) && !before.at(path).folder) {
            stored = serviceUpload(writer, QString(), QString(), idBefore(path), bytes);
        }
        writing = false;
        const auto got = guarded([&] { return reads.get(); });
        m_outcome += QStringLiteral("%1 reads, writer %2; ").arg(got.size()).arg(stored ? QStringLiteral("stored") : QStringLiteral("not"));
        std::set<QString> versions = versionsOf(path, {sha1Of(bytes)});
        std::set<int> allowed = outcomes(a, {path}, [&](const Snapshot &tree) { return exists(tree, path) ? 0 : ENOENT; });
        const bool stale = !m_sets.contains(QStringLiteral("reads"));
        if (stale)
            allowed.insert(EIO);
        for (const auto &[read, error] : got) {
            expectErrno(QStringLiteral("read"), error, allowed);
            if (!error)
                checkRead(path, read, versions, stale);
        }
        if (stored) {
            changed(writer, path);
            supersede(meant);
            promise(writer, path, bytes, meant);
        }
        break;
    }
    case Kind::ListWhileChanged: {
        // A listing through the mount while `other` adds or removes a file of the folder.
        const QString folder = folderOf(path);
        std::atomic<bool> changing{true};
        auto listings = std::async(std::launch::async, [&] {
            std::vector<std::pair<QStringList, int>> got;
            do
                got.push_back(listFolder(at(a, folder)));
            while (changing && got.size() < 20);
            return got;
        });
        QString gone;
        if (before.count(path) && !before.at(path).folder) {
            const auto answer = request(op.other, "DELETE", QStringLiteral("/files/") + idBefore(path));
            if (answer && answer->status / 100 == 2) {
                supersede(idBefore(path));
                changed(op.other, path);
            }
        } else if (!folderIdOf(before, folder).isEmpty() && !before.count(path)) {
            const QByteArray bytes = contentsFor(randomLength());
            if (serviceUpload(op.other, folderIdOf(before, folder), leafOf(path), QString(), bytes)) {
                changed(op.other, path);
                promise(op.other, path, bytes);
            }
        }
        changing = false;
        const auto got = guarded([&] { return listings.get(); });
        const Snapshot after = snapshot();
        m_outcome += QStringLiteral("%1 listings; ").arg(got.size());
        for (const auto &[names, error] : got) {
            expectErrno(QStringLiteral("readdir"), error, outcomes(a, {folder}, [&](const Snapshot &tree) { return isFolder(tree, folder) ? 0 : ENOENT; }));
            if (!error)
                checkListing(a, folder, names, after, {leafOf(path)});
        }
        break;
    }
    case Kind::NameTakenBeforeClose: {
        // A new file of the mount, created while its name is free; another client stores its
        // own file of that name before the mount's close.
        const QByteArray mine = contentsFor(randomLength());
        const QByteArray theirs = contentsFor(randomLength());
        const int fd = guarded([&] { return ::open(encoded(at(a, path)).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600); });
        expectErrno(QStringLiteral("open"), fd < 0 ? errno : 0, {0});
        if (fd < 0)
            break;
        const int wrote = guarded([&] { return ::write(fd, mine.constData(), size_t(mine.size())) == mine.size() ? 0 : errno; });
        const bool stored = serviceUpload(op.other, m_base, path, QString(), theirs);
        if (stored)
            promise(op.other, path, theirs);
        const int closed = guarded([&] { return errnoOf(::close(fd)); });
        expectErrno(QStringLiteral("write"), wrote, {0});
        // Told at its close: stored under a free name with a notice, or refused.
        expectErrno(QStringLiteral("close"), closed, {0, EEXIST});
        if (!wrote && !closed)
            promise(a, path, mine);
        changed(a, path);
        changed(op.other, path);
        break;
    }
    case Kind::BothMountsCreate: {
        const QByteArray first = contentsFor(randomLength());
        const QByteArray second = contentsFor(randomLength());
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | (op.flag ? O_EXCL : 0);
        auto other = std::async(std::launch::async, [&] { return writeFile(at(MountB, path), flags, second); });
        const Written mine = guarded([&] { return writeFile(at(MountA, path), flags, first); });
        const Written theirs = guarded([&] { return other.get(); });
        expectErrno(QStringLiteral("mount's create"), mine.first(), {0, EEXIST});
        expectErrno(QStringLiteral("mount2's create"), theirs.first(), {0, EEXIST});
        bool keptMine = !mine.first();
        bool keptTheirs = !theirs.first();
        if (!op.flag && keptMine && keptTheirs) {
            // Without O_EXCL, a mount whose open came after the other's file was stored finds it
            // and opens it (O_TRUNC), as a second program on one disk would: its bytes are that
            // item's new contents, sent to the item itself (behind the close).
            drainUploads();
            const Snapshot now = snapshot();
            const auto held = now.find(path);
            if (held != now.end() && rewrittenDuringStep(held->second.id)) {
                m_outcome += QStringLiteral("one opened the other's file; ");
                keptMine = held->second.sha1 != sha1Of(second);
                keptTheirs = held->second.sha1 != sha1Of(first);
            }
        }
        if (keptMine)
            promise(MountA, path, first);
        if (keptTheirs)
            promise(MountB, path, second);
        changed(MountA, path);
        changed(MountB, path);
        break;
    }
    case Kind::ListPagesWhileRemoved: {
        // 250 files listed in pages; the user's other machine removes one of them meanwhile.
        if (!before.count(QStringLiteral("big"))) {
            const QString big = webJson("POST", QStringLiteral("/folders"),
                                        QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), QStringLiteral("big")},
                                                    {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), m_base}}}})
                                    .value(QStringLiteral("id"))
                                    .toString();
            const auto filled = request(Web, "POST", QStringLiteral("/dev/fill"),
                                        QJsonDocument(QJsonObject{{QStringLiteral("folder"), big}, {QStringLiteral("count"), 250}}).toJson());
            if (big.isEmpty() || !filled || filled->status != 200) {
                fail(QStringLiteral("the big folder could not be made"));
                break;
            }
            // The mounts learn of it.
            poll();
            m_lastPoll = m_step;
            m_before = snapshot();
            m_history.back() = m_before;
        }
        const QString big = m_before.at(QStringLiteral("big")).id;
        std::promise<void> gate;
        const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/%1/children").arg(big))
                                                    .heldUntil(gate.get_future().share()));
        auto listing = std::async(std::launch::async, [&] { return listFolder(at(a, QStringLiteral("big"))); });
        const bool asked = test::waitUntil([&] { return m_service.faults().appliedCount(held) >= 1; }, 30s);
        QString removed;
        for (const auto &[p, entry] : m_before) {
            if (folderOf(p) == QLatin1String("big") && removed.isEmpty())
                removed = p;
        }
        if (removed.isEmpty())
            removed = QStringLiteral("big/file-002.txt");
        if (m_before.count(removed))
            request(OtherMachine, "DELETE", QStringLiteral("/files/") + m_before.at(removed).id);
        changed(OtherMachine, removed);
        m_service.faults().remove(held);
        gate.set_value();
        const auto [names, error] = guarded([&] { return listing.get(); });
        expectErrno(QStringLiteral("readdir"), error, {0});
        if (asked && !error)
            checkListing(a, QStringLiteral("big"), names, snapshot(), {leafOf(removed)});
        break;
    }
    }
}

} // namespace mount_model

TEST_P(MountModelTest, KeepsItsPromises)
{
    runSeed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, MountModelTest, ::testing::ValuesIn(mount_model::seedsToRun()), [](const auto &info) { return std::to_string(info.param); });
