#pragma once

#include "TarReader.h"

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

// An OperationSet over memory: the archive is a byte array, outputs land in maps, and every
// call is recorded in order. Failures are injected per operation. The reader's callbacks have
// no context pointer, so the active instance is per thread; construct one per test.
class MemoryOperations
{
public:
    struct Output
    {
        QByteArray data;
        uint32_t mtime = 0;
        bool timestamped = false;
        bool closed = false;
    };

    explicit MemoryOperations(QByteArray archive = {});
    ~MemoryOperations();

    static const OperationSet &operationSet();
    // The same with copyFileData, which moves file data from the archive to an output itself.
    static const OperationSet &operationSetWithCopy();

    QByteArray archive;
    std::map<std::string, Output> files;
    std::map<std::string, uint32_t> folders;
    std::vector<std::string> calls;   // "open", "read 512", "write 1", "close <path>", "time <path>", ...
    std::vector<size_t> reads;        // sizes asked of readFileData for the archive
    std::vector<size_t> writes;       // sizes given to writeFileData
    std::vector<size_t> copies;       // sizes given to copyFileData

    int failAllocation = -1;          // the n-th allocate (0-based) answers nullptr
    bool failOpenArchive = false;
    bool failOpenOutput = false;
    bool failCreateFolder = false;
    size_t writeLimit = SIZE_MAX;     // writes store at most this many bytes in total
    size_t readChunkLimit = SIZE_MAX; // reads answer at most this many bytes per call

    int allocations = 0;
    int liveAllocations = 0;
    int openHandles = 0;

private:
    friend struct MemoryOperationsAccess;
    size_t m_position = 0;
    size_t m_written = 0;
};
