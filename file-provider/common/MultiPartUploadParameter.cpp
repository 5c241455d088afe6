#include "MultiPartUploadParameter.h"

#include "common/CommonError.h"
#include "common/ObjectStorageError.h"

#include "KVTRestClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow::common {

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

MultiPartUploadParameter::MultiPartUploadParameter(bool newFile, QString target, QString name)
    : m_newFile(newFile)
    , m_target(std::move(target))
    , m_name(std::move(name))
{
}

MultiPartUploadParameter MultiPartUploadParameter::newFile(QString parentIdentifier, QString name)
{
    return MultiPartUploadParameter(true, std::move(parentIdentifier), std::move(name));
}

MultiPartUploadParameter MultiPartUploadParameter::newContents(QString fileIdentifier)
{
    return MultiPartUploadParameter(false, std::move(fileIdentifier), {});
}

MultiPartUploadParameter MultiPartUploadParameter::replacingNothing(bool renamable) const
{
    MultiPartUploadParameter requests = *this;
    requests.m_replacesNothing = true;
    requests.m_renamable = renamable;
    return requests;
}

MultiPartUploadParameter MultiPartUploadParameter::basedOn(qint64 version) const
{
    MultiPartUploadParameter requests = *this;
    requests.m_baseVersion = version;
    return requests;
}

QString MultiPartUploadParameter::basePath() const
{
    if (m_newFile)
        return QStringLiteral("/files/s3/multipartupload");
    const auto id = kvt::KVTRestClient::pathSegment(m_target);
    return id ? QStringLiteral("/files/") + *id + QStringLiteral("/s3/multipartupload") : QString();
}

Result<MultiPartUploadParameter::Call> MultiPartUploadParameter::start() const
{
    if (m_target.isEmpty() || basePath().isEmpty())
        return CommonError::invalidValue(QStringLiteral("upload target"));
    QJsonObject body;
    if (m_newFile)
        body.insert(QStringLiteral("parent_id"), m_target);
    return Call{{"POST", basePath(), {}}, json(body)};
}

Result<MultiPartUploadParameter::Call> MultiPartUploadParameter::presignedURL(const QString &s3Key, quint32 partNumber) const
{
    if (m_target.isEmpty() || basePath().isEmpty() || s3Key.isEmpty())
        return CommonError::invalidValue(QStringLiteral("upload part"));
    QJsonObject query{{QStringLiteral("s3key"), s3Key}, {QStringLiteral("part_number"), QString::number(partNumber)}};
    if (m_newFile)
        query.insert(QStringLiteral("parent_id"), m_target);
    return Call{{"GET", basePath() + QStringLiteral("/url"), query}, std::nullopt};
}

Result<MultiPartUploadParameter::Call> MultiPartUploadParameter::complete(const QString &s3Key, const QStringList &etags,
                                                                      const std::optional<QDateTime> &mtime) const
{
    if (m_target.isEmpty() || basePath().isEmpty() || s3Key.isEmpty())
        return CommonError::invalidValue(QStringLiteral("upload completion"));
    QJsonObject body{{QStringLiteral("s3key"), s3Key}, {QStringLiteral("etags"), QJsonArray::fromStringList(etags)}};
    if (m_newFile) {
        body.insert(QStringLiteral("parent_id"), m_target);
        body.insert(QStringLiteral("name"), m_name);
    }
    if (mtime && mtime->isValid())
        body.insert(QStringLiteral("mtime"), mtime->toUTC().toString(Qt::ISODateWithMs));
    return Call{{"PUT", basePath(), {}}, json(body)};
}

Result<MultiPartUploadParameter::Call> MultiPartUploadParameter::abort(const QString &s3Key) const
{
    if (m_target.isEmpty() || basePath().isEmpty() || s3Key.isEmpty())
        return CommonError::invalidValue(QStringLiteral("upload abort"));
    QJsonObject query{{QStringLiteral("s3key"), s3Key}};
    if (m_newFile)
        query.insert(QStringLiteral("parent_id"), m_target);
    return Call{{"DELETE", basePath(), query}, std::nullopt};
}

Result<QString> MultiPartUploadParameter::decodeS3Key(const QJsonValue &json)
{
    const QString key = json.toObject().value(QStringLiteral("s3key")).toString();
    if (key.isEmpty())
        return CommonError::undecodableAnswer(QStringLiteral("upload start"));
    return key;
}

Result<QUrl> MultiPartUploadParameter::decodePresignedURL(const QJsonValue &json)
{
    const QJsonValue value = json.toObject().value(QStringLiteral("url"));
    if (!value.isString())
        return CommonError::undecodableAnswer(QStringLiteral("presigned URL"));
    const QUrl url(value.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return ObjectStorageError::invalidURL();
    return url;
}

} // namespace ferrow::common
