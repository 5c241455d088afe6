#pragma once

#include "common/ByteRange.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ferrow::provider {

// A part of a file and its "Content-MD5" value (the Base64 of its MD5 digest, with padding).
using PartDigest = std::pair<common::ByteRange, QByteArray>;

// The digests of a file's parts, cut as an upload cuts them (`partSize` bytes each, the last
// one shorter; an empty file is one empty part), worked out from the file's bytes as they are
// added in order, and the SHA-1 of the whole (what the service tells of a stored file). Not
// thread-safe.
class PartHasher
{
public:
    explicit PartHasher(quint64 partSize);
    ~PartHasher();
    PartHasher(const PartHasher &) = delete;
    PartHasher &operator=(const PartHasher &) = delete;

    // The file's next bytes.
    void add(const char *data, size_t size);
    quint64 size() const { return m_size; }
    // The parts of the size() bytes added so far; none when the digest cannot be made.
    std::optional<std::vector<PartDigest>> parts() const;
    // The SHA-1 of the size() bytes added so far, in lower-case hexadecimal; none when it cannot
    // be made.
    std::optional<QString> sha1() const;

private:
    struct Context;
    const quint64 m_partSize;
    quint64 m_size = 0;
    std::unique_ptr<Context> m_current; // of the part being added to
    std::vector<PartDigest> m_done;
    bool m_failed = false;
};

// Digests of a file's parts made before its upload asked for them (by the mount, which hashes
// a file while it is written). An upload takes one only while the file is in the state it was
// in when the digests were remembered: the same inode, size and times. Whoever changes such a
// file forgets its digests first, so that times too coarse to tell two edits apart do not
// matter. Thread-safe.
class KnownPartDigests
{
public:
    KnownPartDigests() = delete;

    static void remember(const QString &path, const std::vector<PartDigest> &parts);
    static std::optional<QByteArray> find(const QString &path, const common::ByteRange &range);
    static void forget(const QString &path);
};

} // namespace ferrow::provider
