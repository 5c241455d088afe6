/*
 * Turns an interrupted download into a record (partial file, validator, length) and that record
 * into the next conditional range request. `take` gives up an item's record, `requestHeaders` asks
 * for the rest, `answer` judges the response against the same length, and `keep` stores a record
 * for another try. With a folder, records are also JSON files there; `markOpen` writes one without
 * a length, and the lock on the partial file tells `take` whether its writer still lives. One
 * mutex guards the map and the set of identifiers whose disk record is another process's.
 * `TemporaryName` stands apart and only builds local names.
 */
#include "DownloadResumption.h"

#include "common/ObjectStorageError.h"

#include "core/ResumableDownload.h"
#include "core/SecureFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ferrow::provider {

std::optional<QByteArray> ResumeRecord::validatorOf(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return ResumableDownload::rangeValidator(headers);
}

QList<QPair<QByteArray, QByteArray>> ResumeRecord::requestHeaders() const
{
    // Offsets start at 0, so the length is also the first missing byte: 1000 bytes held ask for
    // "bytes=1000-", open to the end.
    return {{QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(length) + '-'},
            {QByteArrayLiteral("If-Range"), validator}};
}

ResumeStore::ResumeStore(QString folder)
    : m_folder(std::move(folder))
{
}

ResumeStore::~ResumeStore()
{
    // With a folder the partial files must outlive the store, as the records on disk still name
    // them.
    if (!m_folder.isEmpty())
        return;
    for (const ResumeRecord &record : std::as_const(m_records))
        QFile::remove(record.partialPath);
}

// ".resume-<SHA-1 of the identifier>": an identifier of the service never becomes a path.
QString ResumeStore::recordPath(const QString &identifier) const
{
    return QDir(m_folder).filePath(QStringLiteral(".resume-")
                                   + QString::fromLatin1(QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha1).toHex()));
}

// Called by `keep` with the mutex held. The length is written as text because a JSON number is a
// double, exact only up to 2^53, and the validator as Base64 so that its bytes survive the JSON.
void ResumeStore::writeRecord(const QString &identifier, const ResumeRecord &record) const
{
    // On failure the download continues in this process only.
    SecureFile::write(recordPath(identifier),
                      QJsonDocument(QJsonObject{{QStringLiteral("identifier"), identifier},
                                                {QStringLiteral("partial"), QFileInfo(record.partialPath).fileName()},
                                                {QStringLiteral("validator"), QString::fromLatin1(record.validator.toBase64())},
                                                {QStringLiteral("length"), QString::number(record.length)}})
                          .toJson(QJsonDocument::Compact));
}

void ResumeStore::markOpen(const QString &identifier, const QString &partialPath, const QByteArray &validator) const
{
    if (m_folder.isEmpty())
        return;
    const std::lock_guard lock(m_mutex);
    if (m_othersOnDisk.contains(identifier))
        return;
    // On failure a killed download starts over in the next run.
    SecureFile::write(recordPath(identifier),
                      QJsonDocument(QJsonObject{{QStringLiteral("identifier"), identifier},
                                                {QStringLiteral("partial"), QFileInfo(partialPath).fileName()},
                                                {QStringLiteral("validator"), QString::fromLatin1(validator.toBase64())},
                                                {QStringLiteral("length"), QStringLiteral("open")}})
                          .toJson(QJsonDocument::Compact));
}

void ResumeStore::forget(const QString &identifier) const
{
    if (m_folder.isEmpty())
        return;
    const std::lock_guard lock(m_mutex);
    // A record that `keep` stored for a failed download survives a `forget` that follows it; only
    // a leftover open mark is removed.
    if (!m_records.contains(identifier) && !m_othersOnDisk.contains(identifier))
        QFile::remove(recordPath(identifier));
}

// The record an earlier process left, taken (its file removed) whether usable or not: a record
// whose partial file is missing, of another length or outside the folder is dropped.
std::optional<ResumeRecord> ResumeStore::readRecord(const QString &identifier, bool *others) const
{
    const QString path = recordPath(identifier);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Cut off or malformed JSON gives an empty object, which fails the checks below and is dropped
    // like an unusable record.
    const QJsonObject json = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    file.close();
    const QString partial = json.value(QStringLiteral("partial")).toString();
    const QString partialPath = QDir(m_folder).filePath(partial);
    // Another process's download under way (a get beside this one): its record and file stay
    // with it, and this download starts on its own.
    if (json.value(QStringLiteral("length")).toString() == QLatin1String("open") && partial.startsWith(QLatin1String(".partial-"))
        && !partial.contains(QLatin1Char('/')) && PartialFileLock::isHeldByWriter(partialPath)) {
        *others = true;
        return std::nullopt;
    }
    // Removed only after the lock test above, or another process would lose the record of its
    // running download.
    QFile::remove(path);
    bool lengthOk = false;
    quint64 length = json.value(QStringLiteral("length")).toString().toULongLong(&lengthOk);
    if (json.value(QStringLiteral("length")).toString() == QLatin1String("open")) {
        // A download its process did not live to end: the bytes it wrote are the ones to keep.
        length = quint64(std::max<qint64>(QFileInfo(partialPath).size(), 0));
        // A missing or empty partial file gives 0 here: there is nothing to continue.
        lengthOk = length > 0;
    }
    const QByteArray validator = QByteArray::fromBase64(json.value(QStringLiteral("validator")).toString().toLatin1());
    // The size check catches a file changed since its record was written: 4096 recorded against
    // 4000 on disk is dropped. For an open record the length was just read from the file, so the
    // other conditions decide.
    const bool usable = json.value(QStringLiteral("identifier")).toString() == identifier && lengthOk && !validator.isEmpty()
                        && partial.startsWith(QLatin1String(".partial-")) && !partial.contains(QLatin1Char('/'))
                        && QFileInfo(partialPath).isFile() && quint64(QFileInfo(partialPath).size()) == length;
    if (!usable) {
        // The name comes from the record, so it is tested before anything is removed: one with a
        // "/" could point outside the folder.
        if (partial.startsWith(QLatin1String(".partial-")) && !partial.contains(QLatin1Char('/')))
            QFile::remove(partialPath);
        return std::nullopt;
    }
    return ResumeRecord{partialPath, validator, length};
}

void ResumeStore::keep(const QString &identifier, ResumeRecord record)
{
    const std::lock_guard lock(m_mutex);
    const auto older = m_records.constFind(identifier);
    // A continued download that fails again may come back with the same partial file, which must
    // not be deleted here.
    if (older != m_records.constEnd() && older->partialPath != record.partialPath)
        QFile::remove(older->partialPath);
    if (!m_folder.isEmpty() && !m_othersOnDisk.contains(identifier))
        writeRecord(identifier, record);
    m_records.insert(identifier, std::move(record));
}

// The lock belongs to the open descriptor, so O_CLOEXEC keeps a started program from inheriting it
// and holding it on. If the file can't be opened or is locked already, `m_fd` stays -1 and
// `isHeld` is false.
PartialFileLock::PartialFileLock(const QString &partialPath)
    : m_fd(::open(QFile::encodeName(partialPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))
{
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

PartialFileLock::~PartialFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PartialFileLock::isHeldByWriter(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock fails against a writer's exclusive one but not against another probe. `errno`
    // is read before `close` can change it, and other failures don't count as held.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::optional<ResumeRecord> ResumeStore::take(const QString &identifier)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_records.find(identifier);
    // The earlier finding is dropped first; `readRecord` settles it anew, since the other process
    // may have finished or died meanwhile.
    m_othersOnDisk.remove(identifier);
    if (found == m_records.end()) {
        if (m_folder.isEmpty())
            return std::nullopt;
        bool others = false;
        auto record = readRecord(identifier, &others);
        if (others)
            m_othersOnDisk.insert(identifier);
        return record;
    }
    // Moved out before the erase, which destroys the element and invalidates `found`.
    ResumeRecord record = std::move(*found);
    m_records.erase(found);
    if (!m_folder.isEmpty())
        QFile::remove(recordPath(identifier));
    return record;
}

bool ResumeStore::contains(const QString &identifier) const
{
    const std::lock_guard lock(m_mutex);
    // Asks only whether a record exists; `take` may still find the one on disk unusable and return
    // nothing.
    return m_records.contains(identifier) || (!m_folder.isEmpty() && QFileInfo::exists(recordPath(identifier)));
}

ResumeAnswer ResumeStore::answer(const ResumeRecord &record, int status, const std::optional<QByteArray> &contentRange)
{
    if (status == 200)
        return ResumeAnswer::StartOver;
    if (status != 206 || !contentRange)
        return ResumeAnswer::Refused;
    // "bytes <first>-<last>/<complete length or *>": only the bytes right after ours will do.
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(contentRange->trimmed()));
    if (!match.hasMatch())
        return ResumeAnswer::Refused;
    bool ok = false;
    const quint64 first = match.captured(1).toULongLong(&ok);
    // With 1000 bytes held, "bytes 1000-4999/5000" appends and "bytes 0-4999/5000" is refused.
    // `ok` is false for a number too large for 64 bits.
    return ok && first == record.length ? ResumeAnswer::Append : ResumeAnswer::Refused;
}

fileprovider::Result<QString> TemporaryName::make(const QString &serviceName, const QUuid &uuid)
{
    QString name = serviceName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(u'\0'), QLatin1Char('_'));
    QByteArray bytes = name.toUtf8();
    if (bytes.size() > MaximumNameBytes) {
        qsizetype end = MaximumNameBytes;
        // `end` is the first byte cut off; while it is a continuation byte, the cut moves back.
        // With 199 ASCII letters and a two-byte "é" (201 bytes), `end` goes from 200 to 199 and
        // the whole "é" is dropped.
        while (end > 0 && (quint8(bytes.at(end)) & 0xC0) == 0x80) // never cut inside a character
            --end;
        bytes.truncate(end);
    }
    if (bytes.isEmpty() || bytes == "." || bytes == "..")
        return common::ObjectStorageError::unusableName();
    // The suffix adds 37 bytes, so a name has at most 237, below the usual limit of 255 for a file
    // name.
    return QString::fromUtf8(bytes) + QLatin1Char('-') + uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace ferrow::provider
