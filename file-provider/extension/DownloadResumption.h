#pragma once

#include "fileprovider/Result.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

namespace ferrow::provider {

// What an interrupted download leaves to continue from: the partial file in the domain's
// temporary folder and the validator of the version it holds (the answer's ETag, or its
// Last-Modified date when the ETag was missing or weak), which the next request sends as
// "If-Range" so that a file changed meanwhile comes whole instead of spliced.
struct ResumeRecord
{
    QString partialPath;
    QByteArray validator;
    quint64 length = 0; // bytes the partial file holds

    // The validator an answer offers for If-Range (ResumableDownload's rule, which the download
    // list's downloads follow too); none when it has no strong one.
    static std::optional<QByteArray> validatorOf(const QList<QPair<QByteArray, QByteArray>> &headers);
    // The request headers that continue this download.
    QList<QPair<QByteArray, QByteArray>> requestHeaders() const;
};

// How the answer to a resumed request goes on.
enum class ResumeAnswer {
    Append,    // 206 for the bytes after the partial file: keep it and write on
    StartOver, // 200: the file changed (or the server ignores ranges); the answer is the whole file
    Refused,   // anything else: no usable answer
};

// The records of interrupted downloads, by item identifier. A record is used once: taking it
// removes it, and a download that fails again leaves a new one. Thread-safe.
//
// A store given the folder of its partial files also writes each record there, beside its
// partial file, so that the domain's next process continues the download; without one, records
// live in memory and their partial files go with the store. A record marked open whose partial
// file another process still writes (PartialFileLock) is not taken: that item's download runs
// on its own here, and this store leaves the other's record alone.
class ResumeStore
{
public:
    explicit ResumeStore(QString folder = {});
    ResumeStore(const ResumeStore &) = delete;
    ResumeStore &operator=(const ResumeStore &) = delete;
    // Removes the partial files of the records kept in memory only.
    ~ResumeStore();

    // Replaces the item's record; the older record's partial file is removed.
    void keep(const QString &identifier, ResumeRecord record);
    // While a download is written: a record on disk that names its partial file and
    // validator, its length being whatever the file holds, so that the next process continues
    // it even when this one is killed. `forget` removes it once the download is over.
    void markOpen(const QString &identifier, const QString &partialPath, const QByteArray &validator) const;
    void forget(const QString &identifier) const;
    std::optional<ResumeRecord> take(const QString &identifier);
    bool contains(const QString &identifier) const;

    // What the answer to a resumed request means; `contentRange` is its "Content-Range" value.
    static ResumeAnswer answer(const ResumeRecord &record, int status, const std::optional<QByteArray> &contentRange);

private:
    QString recordPath(const QString &identifier) const;
    void writeRecord(const QString &identifier, const ResumeRecord &record) const;
    // `others` is set when the record is another process's download under way (left as it is).
    std::optional<ResumeRecord> readRecord(const QString &identifier, bool *others) const;

    QString m_folder;
    mutable std::mutex m_mutex;
    QMap<QString, ResumeRecord> m_records;
    // Items whose record on disk is another process's download under way, as the last take
    // found: this store leaves that record alone (writes, marks and forgets in memory only).
    QSet<QString> m_othersOnDisk;
};

// The mark of the process that writes a partial file: an exclusive advisory lock on it, held
// from the first byte until the download is over (the file renamed or removed, its record
// gone), and let go by the system when the process dies. A record marked open whose partial file
// is held is another process's download under way, never one to continue: gets of one item side
// by side each download on their own.
class PartialFileLock
{
public:
    PartialFileLock() = default;
    explicit PartialFileLock(const QString &partialPath);
    ~PartialFileLock();
    PartialFileLock(const PartialFileLock &) = delete;
    PartialFileLock &operator=(const PartialFileLock &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    // Whether a process (this one included) holds the partial file at `path`.
    static bool isHeldByWriter(const QString &path);

private:
    int m_fd = -1;
};

// The local name of a downloaded file: a safe form of the service's name (no "/" or NUL, at
// most 200 bytes of UTF-8, never "." or "..") with "-" and a new upper-case UUID after it, so
// that no name of the service can lead out of the temporary folder or meet another download.
class TemporaryName
{
public:
    TemporaryName() = delete;

    static constexpr int MaximumNameBytes = 200;

    static fileprovider::Result<QString> make(const QString &serviceName, const QUuid &uuid = QUuid::createUuid());
};

} // namespace ferrow::provider
