#include "SecureFile.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrow {

const QString SecureFile::ErrorDomain = QStringLiteral("ferrow.SecureFileErrorDomain");

namespace {

Error fileError(const QString &path, const QString &reason, int code)
{
    return Error(SecureFile::ErrorDomain, code,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("%1: %2").arg(path, reason)}});
}

} // namespace

std::optional<Error> SecureFile::write(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!Paths::ensureDirectory(folder))
        return fileError(path, QStringLiteral("cannot create the folder"), 1);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fileError(path, file.errorString(), 2);
    // Before the first byte: the temporary file may have taken the old file's mode.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return fileError(path, QStringLiteral("cannot restrict the file's mode"), 3);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fileError(path, reason, 4);
    }
    if (!file.commit())
        return fileError(path, file.errorString(), 5);
    return std::nullopt;
}

bool SecureFile::open(QFile &file, QIODevice::OpenMode mode)
{
    const QString folder = QFileInfo(file.fileName()).absolutePath();
    if (!Paths::ensureDirectory(folder))
        return false;
    if (!file.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.close();
        return false;
    }
    return true;
}

std::optional<QByteArray> SecureFile::read(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = fileError(path, file.errorString(), 6);
        return std::nullopt;
    }
    return file.readAll();
}

int SecureFile::writeAll(int descriptor, const char *data, qint64 length)
{
    for (qint64 done = 0; done < length;) {
        const ssize_t written = ::write(descriptor, data + done, size_t(length - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        done += written;
    }
    return 0;
}

} // namespace ferrow
