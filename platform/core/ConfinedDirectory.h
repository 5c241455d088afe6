#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// An open folder below a root folder, reached one name at a time and never through a link, so
// that names that come from outside (a server's folder tree) cannot lead anywhere but below the
// root, whatever lies on the disk. The root itself is opened as the user named it.
//
//   auto folder = ConfinedDirectory::open(downloads, {"Design Review", "Meetings"}, ConfinedDirectory::Create);
//   if (!folder.isOpen()) ... folder.error() ...
//   FileMover::moveWithoutReplacing(partial, folder.descriptor(), "notes.md");
class ConfinedDirectory
{
public:
    enum Mode { OpenExisting, Create };

    // The folder `components` below `root` (each a plain name: not empty, ".", "..", and
    // without "/" or NUL). With Create the missing folders are made (0777 less the umask); a
    // folder that is there already is used as it is. A component that is a link, a file, or no
    // plain name fails the whole open. No components: the root itself.
    static ConfinedDirectory open(const QString &root, const QStringList &components, Mode mode = OpenExisting);

    ConfinedDirectory(ConfinedDirectory &&other) noexcept;
    ConfinedDirectory &operator=(ConfinedDirectory &&other) noexcept;
    ConfinedDirectory(const ConfinedDirectory &) = delete;
    ConfinedDirectory &operator=(const ConfinedDirectory &) = delete;
    ~ConfinedDirectory();

    bool isOpen() const { return m_fd >= 0; }
    // The descriptor, valid while this object lives.
    int descriptor() const { return m_fd; }
    // Why the open failed: domain FileMover::ErrorDomain, the usual file-error codes, the
    // POSIX error under "NSPOSIXErrorCode" and the failing name under "NSFilePath".
    const std::optional<Error> &error() const { return m_error; }

private:
    ConfinedDirectory() = default;

    int m_fd = -1;
    std::optional<Error> m_error;
};

} // namespace ferrow
