#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace ferrow {

class FileDigest
{
public:
    // Bytes read per step. The file is streamed through the digest, so memory stays at one
    // chunk whatever the file's size.
    static constexpr qint64 ChunkSize = 1024 * 1024;

    // The 20-byte SHA-1 of the file's contents; none for a URL that is no local file or a file
    // that cannot be read (a line on the standard output says why).
    static std::optional<QByteArray> sha1(const QUrl &url);
};

} // namespace ferrow
