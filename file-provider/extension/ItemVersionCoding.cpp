#include "ItemVersionCoding.h"

#include <QtEndian>

#include <cstring>

namespace ferrow::provider {

QByteArray dataFromInt64(qint64 value)
{
    const qint64 little = qToLittleEndian(value);
    return QByteArray(reinterpret_cast<const char *>(&little), sizeof little);
}

qint64 toInt64(const QByteArray &data)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, data.constData(), size_t(std::min<qsizetype>(data.size(), 8)));
    return qFromLittleEndian<qint64>(bytes);
}

fileprovider::ItemVersion itemVersion(const common::Version &version)
{
    // Mostly both halves are the same date: one array then serves both.
    const QByteArray content = dataFromInt64(version.content);
    return {content, version.metadata == version.content ? content : dataFromInt64(version.metadata)};
}

qint64 versionContents(const fileprovider::ItemVersion &version)
{
    return toInt64(version.contentVersion);
}

qint64 versionMetadata(const fileprovider::ItemVersion &version)
{
    return toInt64(version.metadataVersion);
}

QString versionDebugDescription(const fileprovider::ItemVersion &version)
{
    return QStringLiteral("<NSFileProviderItemVersion: 0x%1 (c: %2, m: %3)>")
        .arg(quintptr(&version), 0, 16)
        .arg(versionContents(version))
        .arg(versionMetadata(version));
}

} // namespace ferrow::provider
