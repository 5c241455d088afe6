#include "PosixOperations.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixOperations {
namespace {

// The archive is read ahead in pieces that stay in the processor's cache between the read and the
// write that follows: headers and small files are served from here, and a file's data goes out
// to its output straight from this buffer or, for the rest of a large file, from the archive
// to the output inside the kernel.
constexpr size_t ReadAhead = 256 * 1024;

struct PosixFile
{
    int fd = -1;
    // The archive only: what was read ahead, and where the file continues.
    unsigned char *ahead = nullptr;
    size_t aheadBegin = 0;
    size_t aheadEnd = 0;
    // Cleared once the file system turns copy_file_range down (another file system, a FIFO).
    bool kernelCopy = true;
    // An output file: the path the reader opened it by.
    std::string path;

    bool isArchive() const { return ahead != nullptr; }
    size_t buffered() const { return aheadEnd - aheadBegin; }
};

struct Root
{
    std::string path; // as the reader joins it
    int fd = -1;
    // The parent folder of the previous entry: entries come grouped by folder, so most lookups
    // reuse it instead of walking again.
    std::string cachedParent;
    int cachedParentFd = -1;
    std::string lastFolder;
    std::vector<std::pair<std::string, uint32_t>> folderTimes;
    // The output file closed last, still open: the reader sets its time stamp right after the
    // close, which is then done on this descriptor (no name to look up again).
    int closingFd = -1;
    std::string closingPath;
};

thread_local Root *t_root = nullptr;

void finishClosing(Root &root)
{
    if (root.closingFd >= 0)
        ::close(root.closingFd);
    root.closingFd = -1;
    root.closingPath.clear();
}

void closeCachedParent(Root &root)
{
    if (root.cachedParentFd >= 0)
        ::close(root.cachedParentFd);
    root.cachedParentFd = -1;
    root.cachedParent.clear();
}

// Splits a joined path into the descriptor of its parent folder below the root and its last
// component. Answers false for anything that is not strictly below the root.
bool resolve(const char *path, bool folder, int &parentFd, std::string &leaf)
{
    Root *root = t_root;
    if (!root || root->fd < 0)
        return false;
    const size_t rootLength = root->path.size();
    if (std::strncmp(path, root->path.c_str(), rootLength) != 0)
        return false;
    const char *relative = path + rootLength;
    if (rootLength == 0 || root->path.back() != '/') {
        if (*relative != '/')
            return false;
        ++relative;
    }
    std::string rest(relative);
    if (folder && !rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty() || rest.front() == '/' || rest.back() == '/')
        return false;

    const size_t lastSlash = rest.rfind('/');
    leaf = lastSlash == std::string::npos ? rest : rest.substr(lastSlash + 1);
    if (leaf == "." || leaf == "..")
        return false;
    const std::string parent = lastSlash == std::string::npos ? std::string() : rest.substr(0, lastSlash);
    if (parent.empty()) {
        parentFd = root->fd;
        return true;
    }
    if (root->cachedParentFd >= 0 && root->cachedParent == parent) {
        parentFd = root->cachedParentFd;
        return true;
    }

    closeCachedParent(*root);
    int fd = root->fd;
    size_t start = 0;
    while (start <= parent.size()) {
        size_t end = parent.find('/', start);
        if (end == std::string::npos)
            end = parent.size();
        const std::string component = parent.substr(start, end - start);
        if (component.empty() || component == "..") {
            if (fd != root->fd)
                ::close(fd);
            return false;
        }
        const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd != root->fd)
            ::close(fd);
        if (next < 0)
            return false;
        fd = next;
        start = end + 1;
    }
    root->cachedParent = parent;
    root->cachedParentFd = fd;
    parentFd = fd;
    return true;
}

void *allocate(size_t byteCount)
{
    return std::malloc(byteCount);
}

void release(void *pointer)
{
    std::free(pointer);
}

TarFileHandle openReadableFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto *ahead = static_cast<unsigned char *>(std::malloc(ReadAhead));
    if (!ahead) {
        ::close(fd);
        return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return new PosixFile{.fd = fd, .ahead = ahead};
}

// Reads at the archive's position (a FIFO can be an archive too: no offsets).
ssize_t readSome(int fd, void *buffer, size_t count)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Fills the read-ahead of an emptied archive; false at the end of the archive or on an error.
bool refill(PosixFile &file)
{
    const ssize_t n = readSome(file.fd, file.ahead, ReadAhead);
    if (n <= 0)
        return false;
    file.aheadBegin = 0;
    file.aheadEnd = size_t(n);
    return true;
}

// Writes all of `count` bytes; answers how many were written.
size_t writeAll(int fd, const unsigned char *bytes, size_t count)
{
    size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    return written;
}

TarFileHandle openWritableFile(const char *path)
{
    int parentFd = -1;
    std::string leaf;
    if (!resolve(path, false, parentFd, leaf))
        return nullptr;
    // A new file is made with O_EXCL: what it opens can only be the regular file it created.
    int fd = ::openat(parentFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
        return new PosixFile{.fd = fd, .path = path};
    if (errno != EEXIST)
        return nullptr;
    // An entry of a name already extracted replaces it. O_NONBLOCK keeps a FIFO planted in the
    // destination from blocking the open; only regular files are written.
    fd = ::openat(parentFd, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return new PosixFile{.fd = fd, .path = path};
}

size_t readFileData(TarFileHandle file, size_t byteCount, void *buffer)
{
    auto *handle = static_cast<PosixFile *>(file);
    if (!handle || !handle->isArchive())
        return 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < byteCount) {
        if (handle->buffered() == 0) {
            // A read larger than the read-ahead goes straight into the caller's buffer.
            if (byteCount - done >= ReadAhead) {
                const ssize_t n = readSome(handle->fd, bytes + done, byteCount - done);
                if (n <= 0)
                    break;
                done += size_t(n);
                continue;
            }
            if (!refill(*handle))
                break;
        }
        const size_t n = std::min(byteCount - done, handle->buffered());
        std::memcpy(bytes + done, handle->ahead + handle->aheadBegin, n);
        handle->aheadBegin += n;
        done += n;
    }
    return done;
}

size_t writeFileData(TarFileHandle file, size_t byteCount, const void *buffer)
{
    auto *handle = static_cast<PosixFile *>(file);
    if (!handle || handle->isArchive())
        return 0;
    return writeAll(handle->fd, static_cast<const unsigned char *>(buffer), byteCount);
}

size_t copyFileData(TarFileHandle fromHandle, TarFileHandle toHandle, size_t byteCount, bool *sourceEnded)
{
    auto *from = static_cast<PosixFile *>(fromHandle);
    auto *to = static_cast<PosixFile *>(toHandle);
    *sourceEnded = false;
    if (!from || !to || !from->isArchive() || to->isArchive())
        return 0;
    size_t done = 0;
    while (done < byteCount) {
        // What was read ahead goes out from there.
        if (from->buffered() > 0) {
            const size_t n = std::min(byteCount - done, from->buffered());
            const size_t written = writeAll(to->fd, from->ahead + from->aheadBegin, n);
            from->aheadBegin += written;
            done += written;
            if (written < n)
                return done;
            continue;
        }
        // The rest of a large file moves inside the kernel, without a copy through this process.
        if (from->kernelCopy && byteCount - done >= ReadAhead) {
            const ssize_t n = ::copy_file_range(from->fd, nullptr, to->fd, nullptr, byteCount - done, 0);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n == 0) {
                *sourceEnded = true;
                return done;
            }
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF
                && errno != ESPIPE)
                return done; // the write failed (a full disk, a size limit)
            from->kernelCopy = false;
        }
        if (!refill(*from)) {
            *sourceEnded = true;
            return done;
        }
    }
    return done;
}

void closeFile(TarFileHandle file)
{
    auto *handle = static_cast<PosixFile *>(file);
    if (!handle)
        return;
    // Everything was written through, so nothing is left for the close to write: an output
    // file stays open until its time stamp is set (or the next file is closed).
    if (Root *root = t_root; root && !handle->isArchive() && !handle->path.empty()) {
        finishClosing(*root);
        root->closingFd = handle->fd;
        root->closingPath = std::move(handle->path);
    } else {
        ::close(handle->fd);
    }
    std::free(handle->ahead);
    delete handle;
}

int createFolder(const char *path)
{
    int parentFd = -1;
    std::string leaf;
    if (!resolve(path, true, parentFd, leaf))
        return -1;
    if (::mkdirat(parentFd, leaf.c_str(), 0755) != 0)
        return -1;
    t_root->lastFolder = path;
    return 0;
}

void applyTimestamp(const char *path, bool folder, uint32_t time)
{
    int parentFd = -1;
    std::string leaf;
    if (!resolve(path, folder, parentFd, leaf))
        return;
    const struct timespec times[2] = {{time_t(time), 0}, {time_t(time), 0}};
    ::utimensat(parentFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void setTimestamp(const char *path, uint32_t time)
{
    Root *root = t_root;
    if (!root)
        return;
    // Creating entries inside a folder changes its modification time, so a folder's own time
    // is set once everything has been extracted.
    if (root->lastFolder == path) {
        root->folderTimes.emplace_back(path, time);
        return;
    }
    if (root->closingFd >= 0 && root->closingPath == path) {
        const struct timespec times[2] = {{time_t(time), 0}, {time_t(time), 0}};
        ::futimens(root->closingFd, times);
        finishClosing(*root);
        return;
    }
    finishClosing(*root);
    applyTimestamp(path, false, time);
}

const OperationSet s_operations = {
    allocate, release, openReadableFile, openWritableFile, readFileData, writeFileData, closeFile, createFolder,
    setTimestamp, copyFileData,
};

} // namespace

const OperationSet &operationSet()
{
    return s_operations;
}

Confinement::Confinement(const std::string &destination)
{
    auto *root = new Root;
    root->path = destination;
    root->fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    delete t_root;
    t_root = root;
}

Confinement::~Confinement()
{
    if (!t_root)
        return;
    finishClosing(*t_root);
    closeCachedParent(*t_root);
    if (t_root->fd >= 0)
        ::close(t_root->fd);
    delete t_root;
    t_root = nullptr;
}

bool Confinement::isOpen() const
{
    return t_root && t_root->fd >= 0;
}

void Confinement::finish()
{
    if (!t_root)
        return;
    finishClosing(*t_root);
    // Innermost first is not needed (setting a folder's time does not touch its parent), but
    // every entry must exist before any folder time is set.
    const auto times = std::move(t_root->folderTimes);
    t_root->folderTimes.clear();
    for (const auto &[path, time] : times)
        applyTimestamp(path.c_str(), true, time);
}

} // namespace PosixOperations
