#include "PosixOperations.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixOperations {
namespace {

// Archive reads are mostly one header block and a little data per entry; a large stream buffer
// turns them into few system calls.
constexpr size_t ReadStreamBuffer = 256 * 1024;

struct PosixFile
{
    int fd = -1;
    FILE *stream = nullptr; // the archive; output files have only a descriptor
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
};

thread_local Root *t_root = nullptr;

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
    FILE *stream = std::fopen(path, "rbe");
    if (!stream)
        return nullptr;
    std::setvbuf(stream, nullptr, _IOFBF, ReadStreamBuffer);
    return new PosixFile{::fileno(stream), stream};
}

TarFileHandle openWritableFile(const char *path)
{
    int parentFd = -1;
    std::string leaf;
    if (!resolve(path, false, parentFd, leaf))
        return nullptr;
    // O_NONBLOCK keeps a FIFO planted in the destination from blocking the open; only regular
    // files are written.
    const int fd = ::openat(parentFd, leaf.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return new PosixFile{fd, nullptr};
}

size_t readFileData(TarFileHandle file, size_t byteCount, void *buffer)
{
    auto *handle = static_cast<PosixFile *>(file);
    if (!handle)
        return 0;
    if (handle->stream)
        return std::fread(buffer, 1, byteCount, handle->stream);
    ssize_t n;
    do {
        n = ::read(handle->fd, buffer, byteCount);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : size_t(n);
}

size_t writeFileData(TarFileHandle file, size_t byteCount, const void *buffer)
{
    auto *handle = static_cast<PosixFile *>(file);
    if (!handle || handle->stream)
        return 0;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    size_t written = 0;
    while (written < byteCount) {
        const ssize_t n = ::write(handle->fd, bytes + written, byteCount - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    return written;
}

void closeFile(TarFileHandle file)
{
    auto *handle = static_cast<PosixFile *>(file);
    if (!handle)
        return;
    if (handle->stream)
        std::fclose(handle->stream);
    else
        ::close(handle->fd);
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
    applyTimestamp(path, false, time);
}

const OperationSet s_operations = {
    allocate, release, openReadableFile, openWritableFile, readFileData, writeFileData, closeFile, createFolder,
    setTimestamp,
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
    // Innermost first is not needed (setting a folder's time does not touch its parent), but
    // every entry must exist before any folder time is set.
    const auto times = std::move(t_root->folderTimes);
    t_root->folderTimes.clear();
    for (const auto &[path, time] : times)
        applyTimestamp(path.c_str(), true, time);
}

} // namespace PosixOperations
