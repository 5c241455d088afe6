#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

namespace ferrow {

// A SHA-1 fed piece by piece, whose state can be copied: a download that stops keeps the digest
// of the bytes it kept and goes on from there, so the file is never read a second time.
class Sha1Stream
{
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream &other);
    Sha1Stream &operator=(const Sha1Stream &other);
    Sha1Stream(Sha1Stream &&other) noexcept;
    Sha1Stream &operator=(Sha1Stream &&other) noexcept;

    void addData(const char *data, qint64 length);
    // Back to the digest of nothing.
    void reset();
    // Bytes added since the last reset.
    qint64 length() const { return m_length; }
    // The 20-byte digest of what was added so far; adding may go on afterwards.
    QByteArray result() const;

private:
    struct ContextDeleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
    qint64 m_length = 0;
};

} // namespace ferrow
