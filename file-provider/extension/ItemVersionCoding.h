#pragma once

#include "common/Records.h"

#include "fileprovider/ItemTypes.h"

#include <QByteArray>
#include <QString>

namespace ferrow::provider {

// Versions travel as the raw bytes of 64-bit integers in the machine's (little-endian) order.
QByteArray dataFromInt64(qint64 value);
// The first min(size, 8) bytes as the low-order bytes of an integer that starts as 0.
qint64 toInt64(const QByteArray &data);

// A version whose two halves are the bytes of the Version's two integers.
fileprovider::ItemVersion itemVersion(const common::Version &version);
qint64 versionContents(const fileprovider::ItemVersion &version);
qint64 versionMetadata(const fileprovider::ItemVersion &version);
// "<NSFileProviderItemVersion: 0x7f... (c: 1714550400000, m: 1714550400000)>"
QString versionDebugDescription(const fileprovider::ItemVersion &version);

} // namespace ferrow::provider
