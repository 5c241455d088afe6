#pragma once

#include "Error.h"

#include <QString>

#include <optional>

namespace ferrow {

// Puts a finished file in its place without ever replacing what is there.
class FileMover
{
public:
    // Domain and codes of the errors, the usual file-error numbers.
    static const QString ErrorDomain; // "NSCocoaErrorDomain"
    enum Code : int {
        NoSuchFile = 4,
        WriteUnknown = 512,
        WriteNoPermission = 513,
        WriteInvalidFileName = 514,
        WriteFileExists = 516,
        WriteOutOfSpace = 640,
    };

    // Moves the file `source` into the folder `directory` under `name`, a single path component
    // ("", ".", "..", names with "/" or NUL are refused). The new file is made inside that
    // folder only: `name` is resolved against the opened folder, never as a path. An item of
    // that name (a file, a folder, a dangling link) is never replaced: the move fails with
    // WriteFileExists. Across file systems the bytes are copied and `source` removed after.
    // The moved file gets the usual mode of new files (0666 less the umask).
    static std::optional<Error> moveWithoutReplacing(const QString &source, const QString &directory, const QString &name);
    // The same into the folder open as `directoryFd` (ConfinedDirectory): the folder is the one
    // that was opened, whatever its path names by now.
    static std::optional<Error> moveWithoutReplacing(const QString &source, int directoryFd, const QString &name);

    // Gives the file `from` in the folder open as `directoryFd` the name `to` in the same
    // folder, both plain names, never replacing an item called `to` (WriteFileExists).
    static std::optional<Error> renameWithoutReplacing(int directoryFd, const QString &from, const QString &to);
    // Whether the folder open as `directoryFd` holds an item `name` (a link counts as itself).
    static bool exists(int directoryFd, const QString &name);
    // Removes the file `name` (not a folder) from the folder open as `directoryFd`; a link is
    // removed, never what it points at.
    static std::optional<Error> removeFile(int directoryFd, const QString &name);
};

} // namespace ferrow
