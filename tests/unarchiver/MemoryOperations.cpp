#include "MemoryOperations.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

thread_local MemoryOperations *t_current = nullptr;

struct Handle
{
    bool archive;
    std::string path;
};

} // namespace

struct MemoryOperationsAccess
{
    static void *allocate(size_t byteCount)
    {
        MemoryOperations &m = *t_current;
        if (m.allocations++ == m.failAllocation)
            return nullptr;
        ++m.liveAllocations;
        return std::malloc(byteCount);
    }

    static void release(void *pointer)
    {
        if (pointer)
            --t_current->liveAllocations;
        std::free(pointer);
    }

    static TarFileHandle openReadableFile(const char *)
    {
        MemoryOperations &m = *t_current;
        m.calls.push_back("open archive");
        if (m.failOpenArchive)
            return nullptr;
        ++m.openHandles;
        return new Handle{true, {}};
    }

    static TarFileHandle openWritableFile(const char *path)
    {
        MemoryOperations &m = *t_current;
        m.calls.push_back(std::string("open ") + path);
        if (m.failOpenOutput)
            return nullptr;
        ++m.openHandles;
        m.files[path] = {};
        return new Handle{false, path};
    }

    static size_t readFileData(TarFileHandle file, size_t count, void *buffer)
    {
        MemoryOperations &m = *t_current;
        if (!file || !static_cast<Handle *>(file)->archive)
            return 0;
        m.reads.push_back(count);
        const size_t available = size_t(m.archive.size()) - m.m_position;
        const size_t n = std::min({count, available, m.readChunkLimit});
        std::memcpy(buffer, m.archive.constData() + m.m_position, n);
        m.m_position += n;
        return n;
    }

    static size_t writeFileData(TarFileHandle file, size_t count, const void *buffer)
    {
        MemoryOperations &m = *t_current;
        auto *handle = static_cast<Handle *>(file);
        if (!handle || handle->archive)
            return 0;
        m.writes.push_back(count);
        const size_t n = std::min(count, m.writeLimit - m.m_written);
        m.m_written += n;
        m.files[handle->path].data.append(static_cast<const char *>(buffer), qsizetype(n));
        return n;
    }

    static size_t copyFileData(TarFileHandle from, TarFileHandle to, size_t count, bool *sourceEnded)
    {
        MemoryOperations &m = *t_current;
        auto *source = static_cast<Handle *>(from);
        auto *output = static_cast<Handle *>(to);
        if (!source || !source->archive || !output || output->archive)
            return 0;
        m.copies.push_back(count);
        const size_t available = std::min(count, size_t(m.archive.size()) - m.m_position);
        const size_t n = std::min(available, m.writeLimit - m.m_written);
        m.files[output->path].data.append(m.archive.constData() + m.m_position, qsizetype(n));
        m.m_position += available;
        m.m_written += n;
        *sourceEnded = available < count;
        return n;
    }

    static void closeFile(TarFileHandle file)
    {
        MemoryOperations &m = *t_current;
        auto *handle = static_cast<Handle *>(file);
        if (!handle)
            return;
        m.calls.push_back(handle->archive ? std::string("close archive") : "close " + handle->path);
        if (!handle->archive)
            m.files[handle->path].closed = true;
        --m.openHandles;
        delete handle;
    }

    static int createFolder(const char *path)
    {
        MemoryOperations &m = *t_current;
        m.calls.push_back(std::string("mkdir ") + path);
        if (m.failCreateFolder || m.folders.count(path))
            return -1;
        m.folders[path] = 0;
        return 0;
    }

    static void setTimestamp(const char *path, uint32_t time)
    {
        MemoryOperations &m = *t_current;
        m.calls.push_back(std::string("time ") + path);
        if (auto it = m.files.find(path); it != m.files.end()) {
            it->second.mtime = time;
            it->second.timestamped = true;
        } else if (auto folder = m.folders.find(path); folder != m.folders.end()) {
            folder->second = time;
        }
    }
};

MemoryOperations::MemoryOperations(QByteArray bytes)
    : archive(std::move(bytes))
{
    t_current = this;
}

MemoryOperations::~MemoryOperations()
{
    if (t_current == this)
        t_current = nullptr;
}

const OperationSet &MemoryOperations::operationSet()
{
    static const OperationSet operations = {
        MemoryOperationsAccess::allocate,       MemoryOperationsAccess::release,
        MemoryOperationsAccess::openReadableFile, MemoryOperationsAccess::openWritableFile,
        MemoryOperationsAccess::readFileData,   MemoryOperationsAccess::writeFileData,
        MemoryOperationsAccess::closeFile,      MemoryOperationsAccess::createFolder,
        MemoryOperationsAccess::setTimestamp,
    };
    return operations;
}

const OperationSet &MemoryOperations::operationSetWithCopy()
{
    static const OperationSet operations = [] {
        OperationSet withCopy = operationSet();
        withCopy.copyFileData = MemoryOperationsAccess::copyFileData;
        return withCopy;
    }();
    return operations;
}
