#pragma once

#include <QString>

namespace kvt {

// Pieces of the debugging descriptions of the SDK's values. Secrets (passwords, one-time
// tokens, access and refresh tokens, client secrets, device digests) are never shown: only
// whether they are there.
class KVTDescription
{
public:
    KVTDescription() = delete;

    // The text, or "nil" when it is absent.
    static QString text(const QString &value);
    // "<redacted>" for a non-empty secret, else as text().
    static QString secret(const QString &value);
};

} // namespace kvt
