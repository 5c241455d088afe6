#pragma once

#include "common/MultiPartUploadParameter.h"

#include <QString>

#include <memory>
#include <vector>

namespace ferrow::provider {

// The domain's temporary folder as the processes that serve the domain share it (a `get`
// beside a running `mount`): each holds a shared lock on its ".lock" file for as long as it
// lives. The first one in (the lock taken alone) finds what killed runs left: it removes their
// scratch files (finished or partial downloads without a record to resume them, the mount's
// "Writing" files) and hands back the multipart uploads they left open, recorded in
// ".uploads", for the service to abort.
class TemporaryFolder
{
public:
    // An open multipart upload as recorded while it runs.
    struct OpenUpload
    {
        QString recordPath;
        common::MultiPartUploadParameter requests;
        QString s3Key;
        // A new file stored under a placeholder before it takes its name: the two names, for
        // the next run to finish what a killed one left between the two (else empty).
        QString placeholder;
        QString name;
    };

    // Takes the folder's lock (shared); with `cleaned` the leftovers of earlier runs are gone
    // when this is the only process using the folder, and their open uploads are answered.
    static std::shared_ptr<TemporaryFolder> claim(const QString &folder, std::vector<OpenUpload> *orphans = nullptr);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const QString &path() const { return m_folder; }

    // Records an upload while it is open; the record goes when the upload is completed or its
    // abort was answered (forget), so that a killed run's upload is aborted by the next one.
    static QString recordUpload(const QString &folder, const common::MultiPartUploadParameter &requests, const QString &s3Key,
                                const QString &placeholder = {});
    static void forgetUpload(const QString &recordPath);

private:
    explicit TemporaryFolder(QString folder, int lock);
    std::vector<OpenUpload> removeLeftovers() const;

    QString m_folder;
    int m_lock = -1;
};

} // namespace ferrow::provider
