#pragma once

#include <QString>

#include <atomic>
#include <functional>

// One extraction of a ".ferrowz" archive into a new folder beside it, run on the calling thread
// (the window runs it on a worker thread). It knows nothing of windows: progress goes to a
// callback, cancellation comes through a flag, and the result says which alert, if any, the
// window shows.
class ArchiveExtraction
{
public:
    enum class Outcome {
        Extracted,         // the reader reached the end of the archive
        Cancelled,         // stopped by the flag; the destination was removed
        DestinationExists, // an item of the destination's name exists; nothing was written
        Failed,            // the reader's code says why; the output so far stays
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        int code = 0; // the reader's last code
    };

    static const QString ext; // ".ferrowz"

    // The folder beside the archive that it extracts into: the archive's name without the
    // ".ferrowz" suffix and without points left over around it ("a..ferrowz" gives "a"); none
    // for a path without the exact suffix or a name that is nothing but the suffix.
    static QString destinationPath(const QString &archivePath);

    // `progress` receives consumed bytes ÷ archive size after each chunk of file data, on the
    // calling thread.
    static Result run(const QString &archivePath, const std::atomic<bool> &cancelled,
                      const std::function<void(double)> &progress = {});

    // Removes `path` and everything below it without following symbolic links.
    static void removeTree(const QString &path);
};
