#pragma once

#include "TarReader.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The reader's OperationSet over POSIX calls.
//
// Output operations (openWritableFile, createFolder, setTimestamp) act only below the folder of
// the calling thread's Confinement: the path the reader hands over must start with that folder,
// and the rest is walked one component at a time from the folder's descriptor with openat /
// mkdirat / utimensat and O_NOFOLLOW, so neither "..", nor an absolute name, nor a symbolic link
// already present in the destination can lead outside it. Without a Confinement on the thread
// every output operation fails.
//
// Files are written straight to their descriptors (the reader hands over whole chunks, so a
// stream buffer would only add a copy); the archive is read ahead in cache-sized pieces, and
// file data goes to its output through copyFileData (from the read-ahead, or copy_file_range
// for the rest of a large file). Folder time stamps are applied by finish(), after every entry
// has been created inside them.
namespace PosixOperations {

const OperationSet &operationSet();

class Confinement
{
public:
    // Opens `destination` (which must be a real folder, not a link) for the calling thread.
    explicit Confinement(const std::string &destination);
    ~Confinement();
    Confinement(const Confinement &) = delete;
    Confinement &operator=(const Confinement &) = delete;

    bool isOpen() const;
    // Applies the deferred folder time stamps.
    void finish();
};

} // namespace PosixOperations
