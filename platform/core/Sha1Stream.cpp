#include "Sha1Stream.h"

#include <openssl/evp.h>

#include <utility>

namespace ferrow {

namespace {

EVP_MD_CTX *newContext()
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1)
        qFatal("Sha1Stream: no SHA-1 digest available");
    return context;
}

} // namespace

void Sha1Stream::ContextDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Sha1Stream::Sha1Stream()
    : m_context(newContext())
{
}

Sha1Stream::~Sha1Stream() = default;

Sha1Stream::Sha1Stream(const Sha1Stream &other)
    : m_context(EVP_MD_CTX_new())
    , m_length(other.m_length)
{
    if (!m_context || EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1)
        qFatal("Sha1Stream: cannot copy a digest state");
}

Sha1Stream &Sha1Stream::operator=(const Sha1Stream &other)
{
    if (this != &other) {
        if (EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1)
            qFatal("Sha1Stream: cannot copy a digest state");
        m_length = other.m_length;
    }
    return *this;
}

// A moved-from stream starts afresh, so it stays usable.
Sha1Stream::Sha1Stream(Sha1Stream &&other) noexcept
    : m_context(std::exchange(other.m_context, decltype(m_context)(newContext())))
    , m_length(std::exchange(other.m_length, 0))
{
}

Sha1Stream &Sha1Stream::operator=(Sha1Stream &&other) noexcept
{
    if (this != &other) {
        std::swap(m_context, other.m_context);
        m_length = other.m_length;
        other.reset();
    }
    return *this;
}

void Sha1Stream::addData(const char *data, qint64 length)
{
    if (length <= 0)
        return;
    EVP_DigestUpdate(m_context.get(), data, size_t(length));
    m_length += length;
}

void Sha1Stream::reset()
{
    EVP_DigestInit_ex(m_context.get(), EVP_sha1(), nullptr);
    m_length = 0;
}

QByteArray Sha1Stream::result() const
{
    // Finishing consumes a state: finish a copy.
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &size) != 1)
        qFatal("Sha1Stream: cannot finish a digest");
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

} // namespace ferrow
