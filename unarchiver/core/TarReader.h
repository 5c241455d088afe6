#pragma once

#include <cstddef>
#include <cstdint>

// Reader of ".ferrowz" archives: uncompressed POSIX tar with pax extended headers, regular files
// and folders only. It extracts one entry per call below a destination folder and does every
// file, memory and time-stamp access through the caller's OperationSet, so it knows nothing of
// the file system it writes to and can run against memory in tests.
//
//   int code = 0;
//   TarReaderState *state = tarReaderOpen(archive, destination, &ops, &code);
//   if (state) {
//       while ((code = tarReaderNextEntry(state, progress, context)) == TarResultOk) {}
//       tarReaderClose(state);
//   }
//
// Entry names are outside input: a name that would leave the destination (absolute, "..",
// empty components) or holds a NUL byte is refused before anything is opened for it.

using TarFileHandle = void *;

// The order of the fields is part of the interface; fields added later come last, so a table of
// the first nine still fills them in order.
struct OperationSet
{
    void *(*allocate)(size_t byteCount);
    void (*release)(void *pointer);
    TarFileHandle (*openReadableFile)(const char *path);
    TarFileHandle (*openWritableFile)(const char *path);
    size_t (*readFileData)(TarFileHandle file, size_t byteCount, void *buffer);
    size_t (*writeFileData)(TarFileHandle file, size_t byteCount, const void *buffer);
    void (*closeFile)(TarFileHandle file);
    int (*createFolder)(const char *path);
    void (*setTimestamp)(const char *path, uint32_t time);
    // Optional (may be null): moves `byteCount` bytes from the archive's current position
    // straight into an output file, without passing through the reader's buffer. Answers the
    // bytes written; when fewer than asked, *sourceEnded tells whether the archive ran out
    // (otherwise the write failed). Without it, file data is read into the buffer and written
    // from there.
    size_t (*copyFileData)(TarFileHandle from, TarFileHandle to, size_t byteCount, bool *sourceEnded);
};

// Results of tarReaderOpen and tarReaderNextEntry. 1-10 are the values of TarError.
enum TarResult : int {
    TarResultOk = 0,
    TarResultEndOfArchive = 32,
    TarResultCancelled = 240,
    TarResultTarFileOpenFailed = 1,
    TarResultOutputFileOpenFailed = 2, // also: an output file could not be written in full
    TarResultAllocateFailed = 3,
    TarResultUnexpectedEOF = 4,
    TarResultUnknownHeaderType = 5,
    TarResultPaxHeaderMissing = 6,     // named for completeness; never returned
    TarResultPaxHeaderMalformed = 7,
    TarResultBadTarStructure = 8,      // also: an entry name that would leave the destination
    TarResultCreateFolderFailed = 9,
    TarResultPathTooLong = 10,
};

constexpr size_t TarBlockSize = 512;
constexpr size_t TarBufferSize = 4 * 1024 * 1024;
constexpr size_t TarPathCapacity = 4096; // bytes of TarEntry::path, NUL included

struct TarReaderState
{
    TarFileHandle file;
    uint64_t consumed;          // archive bytes read so far
    const char *destination;    // borrowed; the caller keeps it alive until tarReaderClose
    const OperationSet *ops;    // borrowed
    unsigned char *buffer;      // TarBufferSize bytes
};

struct TarEntry
{
    char path[TarPathCapacity];
    uint64_t size;
    uint32_t mtime;
    char typeflag;
};

// Called after each chunk of file data; a non-zero answer stops the extraction (240).
using TarProgressCallback = int (*)(TarReaderState *state, void *context);

// The state, or nullptr with *code set to 1 (archive not opened) or 3 (no memory).
TarReaderState *tarReaderOpen(const char *archivePath, const char *destination, const OperationSet *ops,
                              int *code);
int tarReaderNextEntry(TarReaderState *state, TarProgressCallback progress, void *context);
int tarReaderClose(TarReaderState *state);

// The steps of tarReaderNextEntry, open for tests.
void tarParseHeader(const unsigned char *block, TarEntry *entry);
int tarJoinPath(const char *destination, const char *name, char *joined, size_t joinedCapacity);
int tarExtractFile(TarReaderState *state, const TarEntry *entry, TarProgressCallback progress, void *context);
int tarCreateFolder(TarReaderState *state, const TarEntry *entry);
