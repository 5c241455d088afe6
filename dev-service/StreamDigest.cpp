#include "StreamDigest.h"

#include <openssl/evp.h>

namespace ferrow::dev {

StreamDigest::StreamDigest(bool sha1)
    : m_context(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_context, sha1 ? EVP_sha1() : EVP_md5(), nullptr);
}

StreamDigest StreamDigest::md5()
{
    return StreamDigest(false);
}

StreamDigest StreamDigest::sha1()
{
    return StreamDigest(true);
}

StreamDigest::StreamDigest(const StreamDigest &other)
    : m_context(EVP_MD_CTX_new())
{
    EVP_MD_CTX_copy_ex(m_context, other.m_context);
}

StreamDigest &StreamDigest::operator=(const StreamDigest &other)
{
    if (this != &other)
        EVP_MD_CTX_copy_ex(m_context, other.m_context);
    return *this;
}

StreamDigest::StreamDigest(StreamDigest &&other) noexcept
    : m_context(other.m_context)
{
    other.m_context = nullptr;
}

StreamDigest &StreamDigest::operator=(StreamDigest &&other) noexcept
{
    std::swap(m_context, other.m_context);
    return *this;
}

StreamDigest::~StreamDigest()
{
    EVP_MD_CTX_free(m_context);
}

void StreamDigest::update(const char *data, size_t size)
{
    EVP_DigestUpdate(m_context, data, size);
}

QByteArray StreamDigest::result() const
{
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, m_context);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(copy, md, &size);
    EVP_MD_CTX_free(copy);
    return QByteArray(reinterpret_cast<const char *>(md), int(size));
}

} // namespace ferrow::dev
