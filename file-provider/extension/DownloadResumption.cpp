#include "DownloadResumption.h"

#include "common/ObjectStorageError.h"

#include <QFile>
#include <QRegularExpression>

namespace ferrow::provider {

namespace {

std::optional<QByteArray> headerValue(const QList<QPair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> ResumeRecord::validatorOf(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // If-Range takes only a strong validator: a weak ETag would let the server splice two
    // versions that are merely equivalent.
    if (const auto etag = headerValue(headers, "ETag"); etag && !etag->isEmpty() && !etag->startsWith("W/"))
        return etag;
    if (const auto modified = headerValue(headers, "Last-Modified"); modified && !modified->isEmpty())
        return modified;
    return std::nullopt;
}

QList<QPair<QByteArray, QByteArray>> ResumeRecord::requestHeaders() const
{
    return {{QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(length) + '-'},
            {QByteArrayLiteral("If-Range"), validator}};
}

ResumeStore::~ResumeStore()
{
    for (const ResumeRecord &record : std::as_const(m_records))
        QFile::remove(record.partialPath);
}

void ResumeStore::keep(const QString &identifier, ResumeRecord record)
{
    const std::lock_guard lock(m_mutex);
    const auto older = m_records.constFind(identifier);
    if (older != m_records.constEnd() && older->partialPath != record.partialPath)
        QFile::remove(older->partialPath);
    m_records.insert(identifier, std::move(record));
}

std::optional<ResumeRecord> ResumeStore::take(const QString &identifier)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_records.find(identifier);
    if (found == m_records.end())
        return std::nullopt;
    ResumeRecord record = std::move(*found);
    m_records.erase(found);
    return record;
}

bool ResumeStore::contains(const QString &identifier) const
{
    const std::lock_guard lock(m_mutex);
    return m_records.contains(identifier);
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
        while (end > 0 && (quint8(bytes.at(end)) & 0xC0) == 0x80) // never cut inside a character
            --end;
        bytes.truncate(end);
    }
    if (bytes.isEmpty() || bytes == "." || bytes == "..")
        return common::ObjectStorageError::unusableName();
    return QString::fromUtf8(bytes) + QLatin1Char('-') + uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace ferrow::provider
