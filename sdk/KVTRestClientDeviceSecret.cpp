/*
 * Builds the digest and UUID pair by moving both texts in, and prints it with the digest passed
 * through the redacting helper.
 */
#include "KVTRestClientDeviceSecret.h"

#include "KVTDescription.h"

namespace kvt {

KVTRestClientDeviceSecret::KVTRestClientDeviceSecret(QString digest, QString uuid)
    : m_digest(std::move(digest))
    , m_uuid(std::move(uuid))
{
}

QString KVTRestClientDeviceSecret::debugDescription() const
{
    return QStringLiteral("<KVTRestClientDeviceSecret:{digest=%1; uuid=%2; }>").arg(KVTDescription::secret(m_digest), KVTDescription::text(m_uuid));
}

} // namespace kvt
