/*
 * Splits a byte stream into fixed-size parts as it arrives, taking a base64 MD5 of each part and
 * one hex SHA-1 over the whole, so one pass over the data yields both. A failed digest call is
 * remembered and makes the hasher's results empty from then on. Finished part digests can be kept
 * per path in a process-wide map under one mutex, and are handed out only while the file's state
 * equals the one recorded with them.
 */
#include "PartDigests.h"

#include "extension/FileState.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>

namespace ferrow::provider {

using common::ByteRange;

struct PartHasher::Context
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    // Of the whole file, across the parts.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1{EVP_MD_CTX_new(), &EVP_MD_CTX_free};

    bool start() { return md5 && EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) == 1; }

    static std::optional<QByteArray> finish(EVP_MD_CTX *context)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, digest, &length) != 1)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toBase64();
    }
};

// A part size of 0 is raised to 1, since the size is used as a divisor.
PartHasher::PartHasher(quint64 partSize)
    : m_partSize(qMax<quint64>(1, partSize))
    , m_current(std::make_unique<Context>())
{
    m_failed = !m_current->start() || !m_current->sha1 || EVP_DigestInit_ex(m_current->sha1.get(), EVP_sha1(), nullptr) != 1;
}

PartHasher::~PartHasher() = default;

void PartHasher::add(const char *data, size_t size)
{
    // Cuts the input at part boundaries: with a part size of 10 and 4 bytes already in, 13 more
    // are taken as 6, which close the part 0 to 10, then 7, which stay open.
    while (size > 0 && !m_failed) {
        const quint64 inPart = m_size % m_partSize;
        const size_t taken = size_t(qMin<quint64>(size, m_partSize - inPart));
        m_failed = EVP_DigestUpdate(m_current->md5.get(), data, taken) != 1 || EVP_DigestUpdate(m_current->sha1.get(), data, taken) != 1;
        m_size += taken;
        data += taken;
        size -= taken;
        if (!m_failed && m_size % m_partSize == 0) {
            const std::optional<QByteArray> digest = Context::finish(m_current->md5.get());
            // A finalized context takes no more data, so the MD5 starts anew for the next part
            // while the SHA-1 runs on.
            m_failed = !digest || !m_current->start();
            if (digest)
                m_done.emplace_back(ByteRange{m_size - m_partSize, m_size}, *digest);
        }
    }
}

std::optional<std::vector<PartDigest>> PartHasher::parts() const
{
    if (m_failed)
        return std::nullopt;
    std::vector<PartDigest> parts = m_done;
    // The part under way counts as it stands; an empty file is one empty part.
    if (m_size % m_partSize != 0 || m_size == 0) {
        // Finalizes a copy, so that more data can still be added after this call.
        Context last;
        if (!last.md5 || EVP_MD_CTX_copy_ex(last.md5.get(), m_current->md5.get()) != 1)
            return std::nullopt;
        const std::optional<QByteArray> digest = Context::finish(last.md5.get());
        if (!digest)
            return std::nullopt;
        // With 25 bytes in parts of 10 this is the range 20 to 25; for an empty file it is 0 to 0.
        parts.emplace_back(ByteRange{m_size - m_size % m_partSize, m_size}, *digest);
    }
    return parts;
}

std::optional<QString> PartHasher::sha1() const
{
    if (m_failed)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_current->sha1.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

namespace {

struct Remembered
{
    FileState state;
    std::vector<PartDigest> parts;
};

std::mutex knownMutex;
std::map<QString, Remembered> known;

} // namespace

void KnownPartDigests::remember(const QString &path, const std::vector<PartDigest> &parts)
{
    const std::optional<FileState> state = FileState::of(path);
    const std::lock_guard lock(knownMutex);
    if (state)
        known[path] = Remembered{*state, parts};
    else
        known.erase(path);
}

std::optional<QByteArray> KnownPartDigests::find(const QString &path, const ByteRange &range)
{
    const std::optional<FileState> state = FileState::of(path);
    const std::lock_guard lock(knownMutex);
    const auto found = known.find(path);
    if (!state || found == known.end() || !(found->second.state == *state))
        return std::nullopt;
    for (const PartDigest &part : found->second.parts) {
        // Only an identical range matches, so digests made with another part size are usually not
        // found.
        if (part.first == range)
            return part.second;
    }
    return std::nullopt;
}

void KnownPartDigests::forget(const QString &path)
{
    const std::lock_guard lock(knownMutex);
    known.erase(path);
}

} // namespace ferrow::provider
