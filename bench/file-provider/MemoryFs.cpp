// The yardstick of the mount's writing benchmark: the least a FUSE file system can cost on this
// machine. Names and bytes live in memory and every request is answered at once, on one loop
// thread, with the options the provider's mount takes (`default_permissions`, entries and
// attributes kept 30 s, the same capabilities asked at the start), so what it costs is what the
// kernel and libfuse cost. Not a file system to keep anything in: no links, no extended
// attributes, no persistence.
//
//   build/bench/file-provider/memory_fs <mount point>
//
// Prints "ready" once mounted. Each line "stats" on its input is answered with one line
// "stats <processor seconds> <opcode>:<count> ...": the processor time of the whole process and
// the requests served by opcode, both since the start. The end of its input unmounts and ends it.

#include "mount/kernel/RequestLoop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handed to the kernel with each entry and attribute reply. Within that time it may answer from
// its cache, so a repeated look at the same file need not show up in the counts.
constexpr double KeptFor = 30; // seconds, as the mount's entries and attributes

// One file or folder. Nothing here holds its own number, which is its place in the node list, nor
// its name, which only the parent's map knows. A rename therefore leaves the node untouched and
// open files go on working.
struct Node
{
    mode_t mode = 0;
    // 1 for a file, as hard links are not offered. A folder starts at 2 and gains one for each
    // folder in it. 0 means the name is gone.
    nlink_t links = 1;
    std::string bytes;                        // a file's
    std::map<std::string, fuse_ino_t> names;  // a folder's
    timespec modified{};
    timespec changed{};
    timespec accessed{};
    // Handles now open on a file: raised by create and open, lowered by release. While it is above
    // 0 the bytes must stay, even with no name left.
    unsigned opened = 0;
};

// All the state the handlers share, without a lock: once the loop runs, only its thread touches
// the nodes. The counters are the exception, as the main thread reads them for "stats".
struct Fs
{
    // It only grows. Removing a file leaves its node in place, so a number is never given twice
    // and late requests for it still find a node.
    std::vector<std::unique_ptr<Node>> nodes; // by inode; 0 unused, 1 the root
    ferrow::provider::mount::RequestCounts served{};
};

// The pointer is the one main gives to fuse_session_new.
Fs &fsOf(fuse_req_t req)
{
    return *static_cast<Fs *>(fuse_req_userdata(req));
}

// Null for number 0, whose slot is empty, and for a number past the end; callers turn that into
// ENOENT.
Node *nodeOf(Fs &fs, fuse_ino_t ino)
{
    return ino < fs.nodes.size() ? fs.nodes[ino].get() : nullptr;
}

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

struct stat statOf(fuse_ino_t ino, const Node &node)
{
    struct stat st{};
    st.st_ino = ino;
    st.st_mode = node.mode;
    st.st_nlink = node.links;
    st.st_uid = getuid();
    st.st_gid = getgid();
    // A folder has no bytes of its own, so it reports one fixed block.
    st.st_size = off_t(S_ISDIR(node.mode) ? 4096 : node.bytes.size());
    st.st_blksize = 4096;
    // Rounded up to blocks of 512 bytes: 1000 bytes give (1000 + 511) / 512 = 2, and an empty file
    // gives 0.
    st.st_blocks = (st.st_size + 511) / 512;
    st.st_mtim = node.modified;
    st.st_ctim = node.changed;
    st.st_atim = node.accessed;
    return st;
}

// The generation stays 0, which is enough because numbers are never reused.
fuse_entry_param entryOf(fuse_ino_t ino, const Node &node)
{
    fuse_entry_param entry{};
    entry.ino = ino;
    entry.attr = statOf(ino, node);
    entry.attr_timeout = KeptFor;
    entry.entry_timeout = KeptFor;
    return entry;
}

// Adds a node and enters it under its name; the first one made gets number 2. The caller must have
// checked that the name is free, since an existing entry would be overwritten, and must raise the
// parent's link count for a folder. Growing the list moves only the pointers, so the reference to
// the parent stays valid.
fuse_ino_t make(Fs &fs, Node &parent, const char *name, mode_t mode)
{
    auto node = std::make_unique<Node>();
    node->mode = mode;
    node->links = S_ISDIR(mode) ? 2 : 1;
    node->modified = node->changed = node->accessed = now();
    fs.nodes.push_back(std::move(node));
    const fuse_ino_t ino = fs.nodes.size() - 1;
    parent.names[name] = ino;
    parent.modified = parent.changed = now();
    return ino;
}

// Lets go of a file's bytes once no name and no handle holds it.
void dropIfUnused(Node &node)
{
    // Swapping with an empty string gives the memory back, where clear() could keep the capacity.
    if (node.links == 0 && node.opened == 0)
        std::string().swap(node.bytes);
}

void onInit(void *, fuse_conn_info *conn)
{
    // Only what the kernel offers is asked for; the mask drops the rest.
    conn->want |= conn->capable & (FUSE_CAP_ASYNC_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE | FUSE_CAP_POSIX_ACL);
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    Fs &fs = fsOf(req);
    Node *folder = nodeOf(fs, parent);
    // With no folder the iterator is a placeholder that must not be compared, which is why the
    // folder is tested first below.
    const auto found = folder ? folder->names.find(name) : decltype(folder->names.end()){};
    if (!folder || found == folder->names.end()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const fuse_entry_param entry = entryOf(found->second, *fs.nodes[found->second]);
    fuse_reply_entry(req, &entry);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    Node *node = nodeOf(fsOf(req), ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const struct stat st = statOf(ino, *node);
    fuse_reply_attr(req, &st, KeptFor);
}

void onSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int toSet, fuse_file_info *)
{
    Node *node = nodeOf(fsOf(req), ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Every node is reported as owned by this process's user and group, so a change of owner
    // passes only when it changes nothing.
    if (((toSet & FUSE_SET_ATTR_UID) && attr->st_uid != getuid()) || ((toSet & FUSE_SET_ATTR_GID) && attr->st_gid != getgid())) {
        fuse_reply_err(req, EPERM);
        return;
    }
    // The type bits are kept and only the permissions replaced: a regular file with 0644 set to
    // 0600 stays a regular file.
    if (toSet & FUSE_SET_ATTR_MODE)
        node->mode = (node->mode & S_IFMT) | (attr->st_mode & 07777);
    // Growing fills with zero bytes. This comes before the times, so a modification time sent in
    // the same request wins over the one set here.
    if (toSet & FUSE_SET_ATTR_SIZE) {
        node->bytes.resize(size_t(attr->st_size));
        node->modified = now();
    }
    // A request for the current time can carry both bits, so the NOW bit has to be tested first.
    if (toSet & FUSE_SET_ATTR_MTIME_NOW)
        node->modified = now();
    else if (toSet & FUSE_SET_ATTR_MTIME)
        node->modified = attr->st_mtim;
    if (toSet & FUSE_SET_ATTR_ATIME_NOW)
        node->accessed = now();
    else if (toSet & FUSE_SET_ATTR_ATIME)
        node->accessed = attr->st_atim;
    node->changed = now();
    const struct stat st = statOf(ino, *node);
    fuse_reply_attr(req, &st, KeptFor);
}

void onMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
{
    Fs &fs = fsOf(req);
    Node *folder = nodeOf(fs, parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (folder->names.count(name)) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    // The ".." of the new folder counts as a link to its parent; unname takes it back on removal.
    ++folder->links;
    const fuse_ino_t ino = make(fs, *folder, name, S_IFDIR | (mode & 07777));
    const fuse_entry_param entry = entryOf(ino, *fs.nodes[ino]);
    fuse_reply_entry(req, &entry);
}

void onCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *info)
{
    Fs &fs = fsOf(req);
    Node *folder = nodeOf(fs, parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_ino_t ino = 0;
    // Finding the name is no error unless O_EXCL is set: the existing file is then opened, and
    // emptied if O_TRUNC asks for it.
    if (const auto found = folder->names.find(name); found != folder->names.end()) {
        ino = found->second;
        if (info->flags & O_EXCL) {
            fuse_reply_err(req, EEXIST);
            return;
        }
        if (info->flags & O_TRUNC)
            fs.nodes[ino]->bytes.clear();
    } else {
        ino = make(fs, *folder, name, S_IFREG | (mode & 07777));
    }
    // Matched by the decrement in onRelease. No handle value is stored in the reply, as reads and
    // writes find the node by its number.
    ++fs.nodes[ino]->opened;
    const fuse_entry_param entry = entryOf(ino, *fs.nodes[ino]);
    fuse_reply_create(req, &entry, info);
}

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    Node *node = nodeOf(fsOf(req), ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (info->flags & O_TRUNC) {
        node->bytes.clear();
        node->modified = node->changed = now();
    }
    ++node->opened;
    fuse_reply_open(req, info);
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *)
{
    // No null check is needed: reads come for opened files, and nodes never leave the list.
    const Node &node = *fsOf(req).nodes[ino];
    // Clamped to the end. In a file of 10 bytes, a read of 4096 at 8 returns 2 bytes, and one at
    // 20 starts at 10 and returns none, which means end of file.
    const size_t from = std::min(size_t(offset), node.bytes.size());
    fuse_reply_buf(req, node.bytes.data() + from, std::min(size, node.bytes.size() - from));
}

void onWrite(fuse_req_t req, fuse_ino_t ino, const char *data, size_t size, off_t offset, fuse_file_info *info)
{
    Node &node = *fsOf(req).nodes[ino];
    // An appending handle writes at the current end, whatever offset came with the request.
    const size_t at = (info->flags & O_APPEND) ? node.bytes.size() : size_t(offset);
    // A write past the end leaves zeros in the gap: 4 bytes at 20 in a file of 10 make it 24 long,
    // with 10 to 19 zero.
    if (node.bytes.size() < at + size)
        node.bytes.resize(at + size);
    std::memcpy(node.bytes.data() + at, data, size);
    node.modified = node.changed = now();
    fuse_reply_write(req, size);
}

// An error of 0 is how success is replied. A flush comes at each close of a descriptor, possibly
// several for one open, so the open count is left to onRelease.
void onFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
    fuse_reply_err(req, 0);
}

void onFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *)
{
    fuse_reply_err(req, 0);
}

// Comes once for each open or create. The last one on a file already unlinked frees its bytes.
void onRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    Node &node = *fsOf(req).nodes[ino];
    --node.opened;
    dropIfUnused(node);
    fuse_reply_err(req, 0);
}

// Takes `name` out of `folder`; the errno of a refusal, else 0.
int unname(Fs &fs, Node &folder, const char *name, bool wantFolder)
{
    const auto found = folder.names.find(name);
    if (found == folder.names.end())
        return ENOENT;
    Node &node = *fs.nodes[found->second];
    // All refusals come before the first change, so a refused call leaves the tree as it was.
    if (wantFolder != S_ISDIR(node.mode))
        return wantFolder ? ENOTDIR : EISDIR;
    if (wantFolder && !node.names.empty())
        return ENOTEMPTY;
    if (wantFolder)
        --folder.links;
    // Set rather than decremented, because a folder stands at 2 here and a file at 1. An open file
    // keeps its bytes until its last release.
    node.links = 0;
    dropIfUnused(node);
    folder.names.erase(found);
    folder.modified = folder.changed = now();
    return 0;
}

void onUnlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    Fs &fs = fsOf(req);
    Node *folder = nodeOf(fs, parent);
    fuse_reply_err(req, folder ? unname(fs, *folder, name, false) : ENOENT);
}

void onRmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    Fs &fs = fsOf(req);
    Node *folder = nodeOf(fs, parent);
    fuse_reply_err(req, folder ? unname(fs, *folder, name, true) : ENOENT);
}

void onRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newParent, const char *newName, unsigned flags)
{
    Fs &fs = fsOf(req);
    Node *from = nodeOf(fs, parent);
    Node *to = nodeOf(fs, newParent);
    if (!from || !to) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Of the rename flags only "do not replace" is understood; an exchange, for one, is refused.
    if (flags & ~unsigned(RENAME_NOREPLACE)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const auto found = from->names.find(name);
    if (found == from->names.end()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const fuse_ino_t moved = found->second;
    const bool isFolder = S_ISDIR(fs.nodes[moved]->mode);
    if (const auto taken = to->names.find(newName); taken != to->names.end()) {
        // Source and target are the same entry. This has to end here: unname below would set the
        // links of the very node being moved to 0 and could drop its bytes.
        if (taken->second == moved) {
            fuse_reply_err(req, 0);
            return;
        }
        if (flags & RENAME_NOREPLACE) {
            fuse_reply_err(req, EEXIST);
            return;
        }
        // The target must be of the same kind as the source, and empty if a folder; unname checks
        // both before removing it.
        if (const int refused = unname(fs, *to, newName, isFolder)) {
            fuse_reply_err(req, refused);
            return;
        }
    }
    from->names.erase(name);
    to->names[newName] = moved;
    // The moved folder's ".." now points to another parent. If it replaced an empty folder, unname
    // has already lowered the target's count, so 3 goes to 2 and back to 3.
    if (isFolder && from != to) {
        --from->links;
        ++to->links;
    }
    from->modified = from->changed = to->modified = to->changed = fs.nodes[moved]->changed = now();
    fuse_reply_err(req, 0);
}

void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    if (!nodeOf(fsOf(req), ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_open(req, info);
}

// Entries by their place: ".", "..", then the names in order; the offset of each is its place + 1.
void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *)
{
    Fs &fs = fsOf(req);
    const Node &folder = *fs.nodes[ino];
    std::vector<char> buffer(size);
    size_t used = 0;
    off_t place = 0;
    // Returns false only when the buffer is full, which stops the listing. Entries before the
    // asked offset count as added.
    const auto add = [&](const char *name, fuse_ino_t child, mode_t mode) {
        ++place;
        // Already delivered by an earlier call. With offset 3, ".", ".." and the first name are
        // passed over and the second name comes next.
        if (place <= offset)
            return true;
        struct stat st{};
        st.st_ino = child;
        st.st_mode = mode;
        // Returns the size the entry needs and writes nothing if it does not fit. Such an entry is
        // not counted in `used`, so the next call begins with it.
        const size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, name, &st, place);
        if (needed > size - used)
            return false;
        used += needed;
        return true;
    };
    if (add(".", ino, S_IFDIR) && add("..", 1, S_IFDIR)) {
        for (const auto &[name, child] : folder.names) {
            if (!add(name.c_str(), child, fs.nodes[child]->mode))
                break;
        }
    }
    // With no entry left to add this is an empty reply, which tells the kernel the listing is
    // over.
    fuse_reply_buf(req, buffer.data(), used);
}

void onReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
    fuse_reply_err(req, 0);
}

void onGetxattr(fuse_req_t req, fuse_ino_t, const char *, size_t)
{
    fuse_reply_err(req, ENODATA);
}

void onListxattr(fuse_req_t req, fuse_ino_t, size_t size)
{
    // Size 0 asks how long the list is; any other size asks for the list itself, which is empty.
    if (size == 0)
        fuse_reply_xattr(req, 0);
    else
        fuse_reply_buf(req, nullptr, 0);
}

void onSetxattr(fuse_req_t req, fuse_ino_t, const char *, const char *, size_t, int)
{
    fuse_reply_err(req, ENOTSUP);
}

void onRemovexattr(fuse_req_t req, fuse_ino_t, const char *)
{
    fuse_reply_err(req, ENOTSUP);
}

void onSymlink(fuse_req_t req, const char *, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EPERM);
}

// It must exist although it does nothing: the default action of SIGUSR1 would end the process, and
// an ignored signal would not interrupt the read.
void wakeHandler(int) {}

// "stats <processor seconds> <opcode>:<count> ..." of the process so far.
void printStats(const Fs &fs)
{
    rusage usage{};
    // Covers all threads of the process, user and system time together: 1.5 s and 0.25 s are
    // printed as 1.75.
    getrusage(RUSAGE_SELF, &usage);
    const double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::string line = "stats " + std::to_string(seconds);
    for (size_t opcode = 0; opcode < fs.served.size(); ++opcode) {
        // Opcodes never served are left out. Relaxed loads are enough, as each counter stands for
        // itself and the loop may be counting meanwhile.
        if (const uint64_t count = fs.served[opcode].load(std::memory_order_relaxed))
            line += " " + std::to_string(opcode) + ":" + std::to_string(count);
    }
    // std::endl flushes, so a reader on a pipe gets the line at once.
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: memory_fs <mount point>\n");
        return 2;
    }
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops{};
        ops.init = onInit;
        ops.lookup = onLookup;
        ops.getattr = onGetattr;
        ops.setattr = onSetattr;
        ops.mkdir = onMkdir;
        ops.create = onCreate;
        ops.open = onOpen;
        ops.read = onRead;
        ops.write = onWrite;
        ops.flush = onFlush;
        ops.fsync = onFsync;
        ops.release = onRelease;
        ops.unlink = onUnlink;
        ops.rmdir = onRmdir;
        ops.rename = onRename;
        ops.opendir = onOpendir;
        ops.readdir = onReaddir;
        ops.releasedir = onReleasedir;
        ops.getxattr = onGetxattr;
        ops.listxattr = onListxattr;
        ops.setxattr = onSetxattr;
        ops.removexattr = onRemovexattr;
        ops.symlink = onSymlink;
        return ops;
    }();
    Fs fs;
    // Fills slot 0, so that the root lands on 1, the number FUSE reserves for it.
    fs.nodes.push_back(nullptr);
    auto root = std::make_unique<Node>();
    root->mode = S_IFDIR | 0700;
    root->links = 2;
    root->modified = root->changed = root->accessed = now();
    fs.nodes.push_back(std::move(root));

    const char *arguments[] = {"memory_fs", "-odefault_permissions", "-ofsname=memory_fs"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(arguments));
    // `fs` becomes the user data that fsOf reads back, so it has to outlive the session, which is
    // destroyed before main returns.
    fuse_session *session = fuse_session_new(&args, &operations, sizeof operations, &fs);
    fuse_opt_free_args(&args);
    if (!session || fuse_session_mount(session, argv[1]) != 0) {
        std::fprintf(stderr, "memory_fs: cannot mount %s\n", argv[1]);
        return 1;
    }
    // The loop is woken from its read of the next request by a signal that does nothing.
    struct sigaction action = {};
    // No SA_RESTART among the flags: a read interrupted by the signal returns instead of being
    // started again.
    action.sa_handler = wakeHandler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        ferrow::provider::mount::serveCounting(session, fs.served);
        ended = true;
    });
    // Said only after the mount stands; requests that arrive before the loop reads them wait in
    // the kernel.
    std::cout << "ready" << std::endl;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "stats")
            printStats(fs);
    }
    // Only marks the session as ended. A loop blocked in its read does not notice until something
    // wakes it.
    fuse_session_exit(session);
    // One signal could arrive just before the loop enters its read and be lost, so it is repeated
    // every 20 ms until the loop has ended. The thread is joined only afterwards, which keeps its
    // handle valid here.
    while (!ended) {
        pthread_kill(loop.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Before unmounting and destroying, so that the loop no longer uses the session.
    loop.join();
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return 0;
}
