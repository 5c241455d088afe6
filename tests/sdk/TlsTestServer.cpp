#include "TlsTestServer.h"

#include <QFile>
#include <QSslConfiguration>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ferrow::test {

namespace {

template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, decltype([](T *p) { Free(p); })>;

void addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

void writePem(const QString &path, const std::function<int(BIO *)> &write)
{
    Owned<BIO, BIO_free_all> bio(BIO_new_file(QFile::encodeName(path).constData(), "w"));
    if (!bio || write(bio.get()) != 1)
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool ipv6LoopbackAvailable()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

TestCertificate TestCertificate::make(const QString &folder)
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
    Owned<X509, X509_free> certificate(X509_new());
    if (!key || !certificate)
        throw std::runtime_error("cannot make a test certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost,DNS:api.localhost,IP:127.0.0.1,IP:::1");
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test certificate");

    TestCertificate made;
    made.certificatePath = folder + QStringLiteral("/server.crt");
    made.privateKeyPath = folder + QStringLiteral("/server.key");
    writePem(made.certificatePath, [&](BIO *bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    writePem(made.privateKeyPath, [&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const auto loaded = QSslCertificate::fromPath(made.certificatePath);
    if (loaded.size() != 1)
        throw std::runtime_error("cannot read the test certificate back");
    made.certificate = loaded.first();
    return made;
}

void TestCertificate::trustForThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool TlsTestServer::Received::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray TlsTestServer::Received::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

struct TlsTestServer::Listener
{
    Listener(const TestCertificate &certificate)
        : server(QFile::encodeName(certificate.certificatePath).constData(),
                 QFile::encodeName(certificate.privateKeyPath).constData())
    {
    }
    httplib::SSLServer server;
    std::thread thread;
};

TlsTestServer::TlsTestServer(const TestCertificate &certificate, Handler handler)
{
    const auto record = [this, handler](const httplib::Request &request, httplib::Response &response) {
        Received received;
        received.method = QByteArray::fromStdString(request.method);
        received.path = QByteArray::fromStdString(request.path);
        for (const auto &[name, value] : request.headers)
            received.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back(std::move(received));
        }
        handler(request, response);
    };
    // "api.localhost" may resolve to either loopback address: serve both on one port, or
    // 127.0.0.1 alone on a machine without IPv6 loopback.
    const bool ipv6 = ipv6LoopbackAvailable();
    for (int attempt = 0; attempt < 20 && m_listeners.empty(); ++attempt) {
        auto v4 = std::make_unique<Listener>(certificate);
        auto v6 = std::make_unique<Listener>(certificate);
        for (Listener *listener : {v4.get(), v6.get()}) {
            if (!listener->server.is_valid())
                throw std::runtime_error("the TLS test server cannot use its certificate");
            // One request per connection: stop() need not wait out idle keep-alive connections.
            listener->server.set_keep_alive_max_count(1);
            listener->server.Get(".*", record);
            listener->server.Post(".*", record);
        }
        const int port = v4->server.bind_to_any_port("127.0.0.1");
        if (port <= 0 || (ipv6 && !v6->server.bind_to_port("::1", port)))
            continue;
        m_port = port;
        m_listeners.push_back(std::move(v4));
        if (ipv6)
            m_listeners.push_back(std::move(v6));
    }
    if (m_listeners.empty())
        throw std::runtime_error("the TLS test server cannot listen");
    for (auto &listener : m_listeners) {
        Listener *raw = listener.get();
        raw->thread = std::thread([raw] { raw->server.listen_after_bind(); });
    }
    for (auto &listener : m_listeners) {
        while (!listener->server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TlsTestServer::~TlsTestServer()
{
    for (auto &listener : m_listeners)
        listener->server.stop();
    for (auto &listener : m_listeners)
        listener->thread.join();
}

std::vector<TlsTestServer::Received> TlsTestServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

} // namespace ferrow::test
