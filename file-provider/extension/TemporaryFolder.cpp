#include "TemporaryFolder.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <mutex>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FERROW_LOG_TAG("TemporaryFolder");

namespace ferrow::provider {

namespace {

const QString LockName = QStringLiteral(".lock");
const QString UploadsName = QStringLiteral(".uploads");
// The records of open uploads this process wrote and has not forgotten yet.
std::mutex openRecordsMutex;
std::set<QString> openRecords;

// A record written in place (0600) and synced before the upload it names sends a part. A crash
// during the write leaves a record cut short, which the next start cannot read and removes as
// none: its upload sent nothing past its start then, as when the crash came before the record.
// Not through QSaveFile, which first looks for a file to take the mode of (a failing access()),
// nor under a name of its own and renamed: that is one more file operation an upload, for
// nothing a crash could tell apart.
bool writeRecord(const QString &path, const QByteArray &bytes)
{
    if (!Paths::ensureDirectory(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray target = QFile::encodeName(path);
    const int descriptor = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const bool written = SecureFile::writeAll(descriptor, bytes.constData(), bytes.size()) == 0 && ::fdatasync(descriptor) == 0;
    ::close(descriptor);
    if (!written) {
        ::unlink(target.constData());
        return false;
    }
    return true;
}
const QString WritingName = QStringLiteral("Writing");

} // namespace

TemporaryFolder::TemporaryFolder(QString folder, int lock)
    : m_folder(std::move(folder))
    , m_lock(lock)
{
}

TemporaryFolder::~TemporaryFolder()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

std::shared_ptr<TemporaryFolder> TemporaryFolder::claim(const QString &folder, std::vector<OpenUpload> *orphans)
{
    const int lock = ::open(QFile::encodeName(QDir(folder).filePath(LockName)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        TLOG_WARN(QStringLiteral("%1 cannot be locked: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        return std::shared_ptr<TemporaryFolder>(new TemporaryFolder(folder, -1));
    }
    auto claimed = std::shared_ptr<TemporaryFolder>(new TemporaryFolder(folder, lock));
    int locked;
    while ((locked = ::flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
        // Alone: whatever is here belongs to runs that ended without tidying up.
        std::vector<OpenUpload> left = claimed->removeLeftovers();
        if (orphans)
            *orphans = std::move(left);
    }
    // Shared from now on, so that other processes of the domain may use the folder too.
    while (::flock(lock, LOCK_SH) != 0 && errno == EINTR) {
    }
    return claimed;
}

std::vector<TemporaryFolder::OpenUpload> TemporaryFolder::removeLeftovers() const
{
    const QDir folder(m_folder);
    // The partial downloads that a record lets the next fetch continue stay, with the record.
    QStringList kept;
    for (const QString &record : folder.entryList({QStringLiteral(".resume-*")}, QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(record));
        if (file.open(QIODevice::ReadOnly))
            kept << QJsonDocument::fromJson(file.read(64 * 1024)).object().value(QStringLiteral("partial")).toString();
    }
    int removed = 0;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name == LockName || name.startsWith(QLatin1String(".resume-")) || kept.contains(name))
            continue;
        removed += QFile::remove(folder.filePath(name)) ? 1 : 0;
    }
    const QDir writing(folder.filePath(WritingName));
    for (const QString &name : writing.entryList(QDir::Files | QDir::Hidden | QDir::System))
        removed += QFile::remove(writing.filePath(name)) ? 1 : 0;
    if (removed > 0)
        TLOG_INFO(QStringLiteral("removed %1 files earlier runs left in %2").arg(removed).arg(m_folder));

    std::vector<OpenUpload> open;
    const QDir uploads(folder.filePath(UploadsName));
    for (const QString &name : uploads.entryList(QDir::Files | QDir::Hidden)) {
        const QString path = uploads.filePath(name);
        QFile file(path);
        const QJsonObject record = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.read(64 * 1024)).object() : QJsonObject();
        const QString target = record.value(QStringLiteral("target")).toString();
        const QString s3Key = record.value(QStringLiteral("s3key")).toString();
        if (target.isEmpty() || s3Key.isEmpty()) {
            QFile::remove(path);
            continue;
        }
        const bool newFile = record.value(QStringLiteral("new_file")).toBool();
        open.push_back({path, newFile ? common::MultiPartUploadParameter::newFile(target, QString()) : common::MultiPartUploadParameter::newContents(target),
                        s3Key, record.value(QStringLiteral("placeholder")).toString(), record.value(QStringLiteral("name")).toString()});
    }
    return open;
}

QString TemporaryFolder::recordUpload(const QString &folder, const common::MultiPartUploadParameter &requests, const QString &s3Key,
                                      const QString &placeholder)
{
    if (folder.isEmpty())
        return {};
    // The folder is made by the write when missing (a look first, not a failing mkdir per
    // upload), and goes once this process has no upload open.
    const QString uploads = QDir(folder).filePath(UploadsName);
    const QString path = QDir(uploads).filePath(QString::fromLatin1(QCryptographicHash::hash(s3Key.toUtf8(), QCryptographicHash::Sha1).toHex()));
    QJsonObject fields{{QStringLiteral("new_file"), requests.isNewFile()},
                       {QStringLiteral("target"), requests.targetIdentifier()},
                       {QStringLiteral("s3key"), s3Key}};
    if (!placeholder.isEmpty()) {
        fields.insert(QStringLiteral("placeholder"), placeholder);
        fields.insert(QStringLiteral("name"), requests.name());
    }
    const QByteArray record = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    // Counted open before it is written, so that no forgetting removes the folder meanwhile.
    {
        const std::lock_guard lock(openRecordsMutex);
        openRecords.insert(path);
    }
    if (writeRecord(path, record))
        return path;
    const std::lock_guard lock(openRecordsMutex);
    openRecords.erase(path);
    return {};
}

void TemporaryFolder::forgetUpload(const QString &recordPath)
{
    if (recordPath.isEmpty())
        return;
    QFile::remove(recordPath);
    // Not while this process has others open (a burst of uploads would try and fail once
    // each); another process's records keep it too.
    const std::lock_guard lock(openRecordsMutex);
    openRecords.erase(recordPath);
    if (openRecords.empty())
        QDir().rmdir(QFileInfo(recordPath).absolutePath()); // only when it is empty
}

} // namespace ferrow::provider
