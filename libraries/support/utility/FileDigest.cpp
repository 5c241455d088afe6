/*
 * Hashes a local file with SHA-1, feeding it to the digest chunk by chunk. A failure at any step
 * prints its reason, flushes it and returns none, so the digest of a half-read file never gets
 * out.
 */
#include "FileDigest.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>

namespace ferrow {

std::optional<QByteArray> FileDigest::sha1(const QUrl &url)
{
    if (!url.isLocalFile()) {
        std::fputs("not file URL\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stdout, "%s\n", qPrintable(file.errorString()));
        std::fflush(stdout);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), ChunkSize);
        if (n < 0) {
            std::fprintf(stdout, "%s\n", qPrintable(file.errorString()));
            std::fflush(stdout);
            return std::nullopt;
        }
        // Zero means the end of the file, so an empty file stops here at once and yields the
        // digest of no bytes.
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return hash.result();
}

} // namespace ferrow
