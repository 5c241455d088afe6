#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// The calls that change a folder's files, one system call each, so that a test can record them
// and play back any prefix as a crash would leave it. Answers are 0 or an errno value; create()
// answers a descriptor, or minus an errno value.
class FileOperations
{
public:
    virtual ~FileOperations() = default;

    // A new file `name` in the open folder, for writing, mode 0600; never through a link, never
    // over a file that is there.
    virtual int create(int folder, const QString &name) = 0;
    virtual int write(int descriptor, const QByteArray &bytes) = 0;
    // Of a file, or of the folder itself (its names).
    virtual int sync(int descriptor) = 0;
    virtual int close(int descriptor) = 0;
    virtual int rename(int folder, const QString &from, const QString &to) = 0;
    virtual int remove(int folder, const QString &name) = 0;

    // The system's own calls.
    static std::shared_ptr<FileOperations> system();
};

// One small file of the user's own private state that must survive a crash or a power loss at
// any point: it is either what it was or what it became, never empty, never half written.
//
// The folder must be the user's own: it is made 0700 when missing, and refused when it is a
// link, no folder, or another user's; one of the user's that is open to others is narrowed to
// 0700 first. The file is opened without following links and read only when it is the user's
// own regular file. A replacement is written to a new file beside it, synced, renamed over it,
// and the folder synced; a removal is synced too. Calls that change the file hold an flock on
// the folder, so programs of the same user write it one at a time; change() reads and writes
// under one hold.
class PrivateStateFile
{
public:
    static const QString ErrorDomain; // "ferrow.PrivateStateFileErrorDomain"

    PrivateStateFile(QString folder, QString name,
                     std::shared_ptr<FileOperations> operations = FileOperations::system());

    QString folder() const { return m_folder; }
    QString path() const;

    // The file's bytes; none when there is no such file (no error then) or it cannot be read
    // (the error says why).
    std::optional<QByteArray> read(std::optional<Error> *error = nullptr) const;
    // Replaces the file with `bytes`.
    std::optional<Error> replace(const QByteArray &bytes);
    // Removes the file; nothing to remove is no error.
    std::optional<Error> remove();
    // Reads the file (none when there is none) and, under the same hold of the folder, writes
    // what `edit` answers: bytes replace the file, none removes it. An unreadable file is not
    // edited.
    std::optional<Error> change(const std::function<std::optional<QByteArray>(const std::optional<QByteArray> &)> &edit);

private:
    class Folder;

    std::optional<Error> replaceIn(Folder &folder, const QByteArray &bytes);
    std::optional<Error> removeIn(Folder &folder);

    QString m_folder;
    QString m_name;
    std::shared_ptr<FileOperations> m_operations;
};

} // namespace ferrow
