#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

namespace ferrow::dev {

// A digest taken piece by piece as bytes stream through (MD5 of a storage part, SHA-1 of a
// stored file). A copy goes on from the same point, so that a running SHA-1 over a file's parts
// can be kept after each part and continued by the next.
class StreamDigest
{
public:
    static StreamDigest md5();
    static StreamDigest sha1();

    StreamDigest(const StreamDigest &other);
    StreamDigest &operator=(const StreamDigest &other);
    StreamDigest(StreamDigest &&) noexcept;
    StreamDigest &operator=(StreamDigest &&) noexcept;
    ~StreamDigest();

    void update(const char *data, size_t size);
    // The digest of everything so far; the object itself goes on unchanged.
    QByteArray result() const;

private:
    explicit StreamDigest(bool sha1);
    evp_md_ctx_st *m_context = nullptr;
};

} // namespace ferrow::dev
