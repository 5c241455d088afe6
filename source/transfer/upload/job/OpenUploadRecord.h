#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace ferrow {

// A multipart upload that a file job opened, written down for as long as it is open: one file
// per upload in the records folder (the destination folder as the service knows it and the
// storage key), locked by the process whose job holds it. The job removes the record once the
// upload is completed or its abort answered. A record whose lock nobody holds belongs to a run
// that ended without tidying up (killed, or a job let go while its upload was open): the next
// job to start takes it and aborts that upload, so the storage keeps no parts for ever.
//
//   auto record = OpenUploadRecord::record(folder, parentID, s3Key);   // after the opening
//   ...                                                                 // parts, completion
//   if (record) record->forget();                                       // completed or aborted
//
//   for (auto &left : OpenUploadRecord::abandoned(folder)) { abort left->s3Key(); then forget }
class OpenUploadRecord
{
public:
    // Where FerrowOSX records its open uploads: "Open Uploads" in its data folder.
    static QString defaultFolder();

    // Records an open upload, held by this process until the record is forgotten or released;
    // its contents on disk when it returns, which may take a few milliseconds (a caller on a
    // queue that must not wait runs it elsewhere). None when it cannot be written (logged; the
    // upload goes on without a record). Callable from any thread.
    static std::unique_ptr<OpenUploadRecord> record(const QString &folder, const QString &parentID, const QString &s3Key);
    // The records no process holds, each now held by the caller (who aborts its upload),
    // those that a crash left under their temporary name among them. Unreadable records are
    // removed.
    static std::vector<std::unique_ptr<OpenUploadRecord>> abandoned(const QString &folder);

    // Lets go of the record and leaves it in place: the next job to start aborts its upload.
    ~OpenUploadRecord();
    OpenUploadRecord(const OpenUploadRecord &) = delete;
    OpenUploadRecord &operator=(const OpenUploadRecord &) = delete;

    const QString &parentID() const { return m_parentID; }
    const QString &s3Key() const { return m_s3Key; }
    // The upload was completed, or its abort answered: the record goes.
    void forget();

private:
    OpenUploadRecord(QString path, int descriptor, QString parentID, QString s3Key);

    QString m_path;
    int m_descriptor = -1;
    QString m_parentID;
    QString m_s3Key;
};

} // namespace ferrow
