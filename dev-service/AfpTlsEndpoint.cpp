#include "AfpTlsEndpoint.h"

#include "core/Paths.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrow::dev {

namespace {

constexpr int HandshakeTimeoutSeconds = 5;

QString sslErrorText()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return QStringLiteral("connection closed during the handshake");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return QString::fromLatin1(text);
}

int listenOn(int family, quint16 port, QString *error)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    bool bound = false;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    if (!bound || ::listen(fd, 16) != 0) {
        if (error)
            *error = QStringLiteral("cannot listen on port %1: %2").arg(port).arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
}

QString peerText(const sockaddr_storage &address)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof(host));
        return QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(ntohs(v4->sin_port));
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof(host));
    return QStringLiteral("[%1]:%2").arg(QLatin1String(host)).arg(ntohs(v6->sin6_port));
}

} // namespace

struct AfpTlsEndpoint::Tls
{
    SSL_CTX *context = nullptr;
    ~Tls()
    {
        if (context)
            SSL_CTX_free(context);
    }
};

QString AfpTlsEndpoint::developmentCertificateFile()
{
    return ferrow::Paths::dataFile(QStringLiteral("dev-service-tls/afp-localhost.pem"));
}

QString AfpTlsEndpoint::developmentKeyFile()
{
    return ferrow::Paths::dataFile(QStringLiteral("dev-service-tls/afp-localhost.key"));
}

QString AfpTlsEndpoint::developmentCAFile()
{
    return ferrow::Paths::dataFile(QStringLiteral("dev-service-tls/development-ca.pem"));
}

AfpTlsEndpoint::AfpTlsEndpoint(QString certificateFile, QString keyFile)
    : m_certificateFile(std::move(certificateFile))
    , m_keyFile(std::move(keyFile))
{
}

AfpTlsEndpoint::~AfpTlsEndpoint()
{
    stop();
}

bool AfpTlsEndpoint::start(quint16 port, QString *error)
{
    if (m_running)
        return true;
    m_tls = std::make_unique<Tls>();
    m_tls->context = SSL_CTX_new(TLS_server_method());
    if (!m_tls->context || SSL_CTX_set_min_proto_version(m_tls->context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(m_tls->context, QFile::encodeName(m_certificateFile).constData()) != 1
        || SSL_CTX_use_PrivateKey_file(m_tls->context, QFile::encodeName(m_keyFile).constData(), SSL_FILETYPE_PEM) != 1) {
        if (error)
            *error = QStringLiteral("cannot load the TLS certificate %1: %2").arg(m_certificateFile, sslErrorText());
        m_tls.reset();
        return false;
    }

    const int v4 = listenOn(AF_INET, port, error);
    if (v4 < 0)
        return false;
    m_listeners = {v4};
    m_port = boundPort(v4);
    // ::1 on the same port when the machine has IPv6 loopback; 127.0.0.1 alone otherwise.
    if (const int v6 = listenOn(AF_INET6, m_port, nullptr); v6 >= 0)
        m_listeners.append(v6);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    m_wakeRead = pipe[0];
    m_wakeWrite = pipe[1];
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void AfpTlsEndpoint::stop()
{
    if (m_running.exchange(false)) {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeWrite, &wake, 1);
        m_thread.join();
    }
    for (int fd : std::as_const(m_listeners))
        ::close(fd);
    m_listeners.clear();
    for (int *fd : {&m_wakeRead, &m_wakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_tls.reset();
}

void AfpTlsEndpoint::setSessionObserver(std::function<void(const AfpTlsSession &)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

QList<AfpTlsSession> AfpTlsEndpoint::sessions() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions;
}

void AfpTlsEndpoint::run()
{
    while (m_running) {
        QList<pollfd> fds;
        fds.append(pollfd{m_wakeRead, POLLIN, 0});
        for (int fd : std::as_const(m_listeners))
            fds.append(pollfd{fd, POLLIN, 0});
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        for (qsizetype i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_storage address{};
            socklen_t size = sizeof(address);
            const int client = ::accept4(fds[i].fd, reinterpret_cast<sockaddr *>(&address), &size, SOCK_CLOEXEC);
            if (client >= 0)
                serve(client, peerText(address));
        }
    }
}

void AfpTlsEndpoint::serve(int fd, const QString &peer)
{
    // A client that stalls the handshake cannot hold the endpoint for long.
    const timeval timeout{HandshakeTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    AfpTlsSession session;
    session.time = QDateTime::currentDateTimeUtc();
    session.peer = peer;
    SSL *ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        session.handshakeCompleted = true;
        session.protocol = QString::fromLatin1(SSL_get_version(ssl));
        if (const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
            session.serverName = QString::fromUtf8(name);
        SSL_shutdown(ssl);
    } else {
        session.error = sslErrorText();
    }
    SSL_free(ssl);
    ::close(fd);

    std::function<void(const AfpTlsSession &)> observer;
    {
        std::lock_guard lock(m_mutex);
        m_sessions.append(session);
        observer = m_observer;
    }
    if (observer)
        observer(session);
}

} // namespace ferrow::dev
