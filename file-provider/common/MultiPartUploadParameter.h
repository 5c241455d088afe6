#pragma once

#include "common/APIParameters.h"
#include "common/Records.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace ferrow::common {

// The four service requests of one multipart upload: start (answers the storage key), the
// presigned URL of a part, complete (answers the uploaded item) and abort. A new file goes into
// a parent folder and names itself on completion; new contents go to an existing file under
// /files/{id}/s3/multipartupload and keep its name. The upload itself (MultipartUpload) is the
// same for both: newFile() and newContents() pick which requests it sends.
class MultiPartUploadParameter
{
public:
    static MultiPartUploadParameter newFile(QString parentIdentifier, QString name);
    static MultiPartUploadParameter newContents(QString fileIdentifier);

    bool isNewFile() const { return m_newFile; }
    // The parent folder of a new file, or the file whose contents are replaced.
    const QString &targetIdentifier() const { return m_target; }
    // The name a new file takes; empty for new contents.
    const QString &name() const { return m_name; }

    // What a new file may be stored over, since the service stores a completion onto whatever
    // file holds its name by then. By default the file that holds the name as the upload starts
    // (a new version of it: what the caller asked for). A file made as a new one replaces
    // nothing: an item holding its name when it is stored is another client's, and the file
    // goes beside it. `renamable`: the caller may rename the file once it is stored (its role
    // in the folder allows it), so that it can take its name only where no other item has it.
    MultiPartUploadParameter replacingNothing(bool renamable) const;
    bool replacesNothing() const { return m_replacesNothing; }
    bool renamable() const { return m_renamable; }

    // New contents made from the file's stored contents of `version` (the service's count):
    // completed only while the file still holds them. The service's completion takes no such
    // condition, so the upload looks at the file right before it completes.
    MultiPartUploadParameter basedOn(qint64 version) const;
    const std::optional<qint64> &baseVersion() const { return m_baseVersion; }

    // Each: the request and its JSON body (none for requests that carry their values in the query).
    struct Call
    {
        APIRequest request;
        std::optional<QByteArray> body;
    };
    Result<Call> start() const;
    Result<Call> presignedURL(const QString &s3Key, quint32 partNumber) const;
    Result<Call> complete(const QString &s3Key, const QStringList &etags, const std::optional<QDateTime> &mtime) const;
    Result<Call> abort(const QString &s3Key) const;

    // The answers.
    static Result<QString> decodeS3Key(const QJsonValue &json);
    static Result<QUrl> decodePresignedURL(const QJsonValue &json);

private:
    MultiPartUploadParameter(bool newFile, QString target, QString name);
    QString basePath() const;

    bool m_newFile = true;
    QString m_target;
    QString m_name;
    bool m_replacesNothing = false;
    bool m_renamable = false;
    std::optional<qint64> m_baseVersion;
};

} // namespace ferrow::common
