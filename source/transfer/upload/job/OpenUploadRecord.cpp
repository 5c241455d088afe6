#include "OpenUploadRecord.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FERROW_LOG_TAG("OpenUploadRecord");

namespace ferrow {

namespace {

const QString ParentKey = QStringLiteral("parent_id");
const QString KeyKey = QStringLiteral("s3key");
// A record being written (held by its writer meanwhile). One that nobody holds was left so by
// a crash, its contents on disk (they are synced before the rename) but perhaps not its name.
const QString NewPrefix = QStringLiteral(".new-");
constexpr qint64 MaximumRecordSize = 64 * 1024;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

int lock(int descriptor, int operation)
{
    int result;
    while ((result = ::flock(descriptor, operation)) != 0 && errno == EINTR) {
    }
    return result;
}

QByteArray readAll(int descriptor)
{
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() <= MaximumRecordSize) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

} // namespace

QString OpenUploadRecord::defaultFolder()
{
    return Paths::dataHome() + QStringLiteral("/FerrowOSX/Open Uploads");
}

OpenUploadRecord::OpenUploadRecord(QString path, int descriptor, QString parentID, QString s3Key)
    : m_path(std::move(path))
    , m_descriptor(descriptor)
    , m_parentID(std::move(parentID))
    , m_s3Key(std::move(s3Key))
{
}

OpenUploadRecord::~OpenUploadRecord()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void OpenUploadRecord::forget()
{
    if (m_descriptor < 0)
        return;
    // Removed while still held, so that nobody takes it for a left one in between.
    QFile::remove(m_path);
    ::close(m_descriptor);
    m_descriptor = -1;
}

std::unique_ptr<OpenUploadRecord> OpenUploadRecord::record(const QString &folder, const QString &parentID, const QString &s3Key)
{
    if (folder.isEmpty() || !Paths::ensureDirectory(folder)) {
        TLOG_WARN(QStringLiteral("%1 cannot be made: the open upload is not recorded").arg(folder));
        return nullptr;
    }
    const QDir records(folder);
    const QString path = records.filePath(QString::fromLatin1(QCryptographicHash::hash(s3Key.toUtf8(), QCryptographicHash::Sha1).toHex()));
    const QString written = records.filePath(NewPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray writtenName = QFile::encodeName(written);
    const int descriptor = ::open(writtenName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        TLOG_WARN(QStringLiteral("the open upload cannot be recorded: %1").arg(systemError()));
        return nullptr;
    }
    // Held before it is in place under its name, so that no other job takes it for a left one.
    const QByteArray contents = QJsonDocument(QJsonObject{{ParentKey, parentID}, {KeyKey, s3Key}}).toJson(QJsonDocument::Compact);
    if (lock(descriptor, LOCK_EX) != 0 || SecureFile::writeAll(descriptor, contents.constData(), contents.size()) != 0 || ::fsync(descriptor) != 0
        || ::rename(writtenName.constData(), QFile::encodeName(path).constData()) != 0) {
        TLOG_WARN(QStringLiteral("the open upload cannot be recorded: %1").arg(systemError()));
        ::unlink(writtenName.constData());
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<OpenUploadRecord>(new OpenUploadRecord(path, descriptor, parentID, s3Key));
}

std::vector<std::unique_ptr<OpenUploadRecord>> OpenUploadRecord::abandoned(const QString &folder)
{
    std::vector<std::unique_ptr<OpenUploadRecord>> left;
    if (folder.isEmpty())
        return left;
    const QDir records(folder);
    for (const QString &name : records.entryList(QDir::Files | QDir::Hidden)) {
        const bool unfinished = name.startsWith(NewPrefix);
        const QString path = records.filePath(name);
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            continue;
        struct stat status;
        // Held by a job of a running process; or removed since it was listed (its upload ended).
        if (lock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &status) != 0 || status.st_nlink == 0) {
            ::close(descriptor);
            continue;
        }
        const QJsonObject record = QJsonDocument::fromJson(readAll(descriptor)).object();
        const QString parentID = record.value(ParentKey).toString();
        const QString s3Key = record.value(KeyKey).toString();
        if (parentID.isEmpty() || s3Key.isEmpty()) {
            if (unfinished) {
                // Made but not yet held by its writer, or never written: no upload to abort.
                ::close(descriptor);
                continue;
            }
            TLOG_WARN(QStringLiteral("%1 is no record of an upload: removed").arg(path));
            QFile::remove(path);
            ::close(descriptor);
            continue;
        }
        left.push_back(std::unique_ptr<OpenUploadRecord>(new OpenUploadRecord(path, descriptor, parentID, s3Key)));
    }
    return left;
}

} // namespace ferrow
