#include "FileTreeSnapshot.h"

#include <QCryptographicHash>
#include <QFile>

#include <ftw.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local FileTreeSnapshot *t_snapshot = nullptr;
thread_local size_t t_rootLength = 0;

int visit(const char *path, const struct stat *status, int, struct FTW *)
{
    std::string description = std::to_string(status->st_mode) + " " + std::to_string(status->st_size) + " " +
                              std::to_string(status->st_mtim.tv_sec);
    if (S_ISLNK(status->st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path, target, sizeof target);
        description += " -> " + std::string(target, n > 0 ? size_t(n) : 0);
    } else if (S_ISREG(status->st_mode)) {
        QFile file(QFile::decodeName(path));
        if (file.open(QIODevice::ReadOnly))
            description += " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex().toStdString();
    }
    t_snapshot->entries[std::string(path).substr(t_rootLength)] = description;
    return 0;
}

} // namespace

FileTreeSnapshot FileTreeSnapshot::take(const QString &root)
{
    FileTreeSnapshot snapshot;
    const QByteArray bytes = QFile::encodeName(root);
    t_snapshot = &snapshot;
    t_rootLength = size_t(bytes.size());
    ::nftw(bytes.constData(), visit, 16, FTW_PHYS);
    t_snapshot = nullptr;
    return snapshot;
}

std::ostream &operator<<(std::ostream &stream, const FileTreeSnapshot &snapshot)
{
    for (const auto &[path, description] : snapshot.entries)
        stream << path << ": " << description << "\n";
    return stream;
}
