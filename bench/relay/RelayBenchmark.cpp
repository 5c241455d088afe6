// Relay throughput: 256 MiB sent in plain to the relay, which carries it over TLS to a local
// sink, against the same bytes sent over TLS straight to that sink, in the same run. The sink
// answers one byte once everything has arrived, so each time covers the whole transfer.

#include "volumes/MCSStoneExecutor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr qint64 Total = 256LL * 1024 * 1024;
constexpr double Target = 0.3;

int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fd, 4) != 0)
        return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes `sessions` TLS connections one after another, reads `Total` bytes from each and
// answers one byte.
void sink(int listener, SSL_CTX *context, int sessions)
{
    std::vector<char> buffer(256 * 1024);
    for (int i = 0; i < sessions; ++i) {
        const int client = ::accept(listener, nullptr, nullptr);
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            qint64 received = 0;
            while (received < Total) {
                const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
                if (n <= 0)
                    break;
                received += n;
            }
            const char done = 1;
            SSL_write(ssl, &done, 1);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }
}

// Writes `Total` bytes with `write` and waits for the one-byte answer; seconds taken.
template<typename Write, typename Read>
double timeTransfer(Write write, Read read)
{
    std::vector<char> chunk(256 * 1024, 'x');
    QElapsedTimer timer;
    timer.start();
    for (qint64 sent = 0; sent < Total;) {
        const int n = write(chunk.data(), int(std::min<qint64>(qint64(chunk.size()), Total - sent)));
        if (n <= 0)
            return -1;
        sent += n;
    }
    char answer = 0;
    if (read(&answer) != 1)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString tls = QStringLiteral(FERROW_DEV_TLS_DIR);
    qputenv(ferrow::MCSStoneExecutor::CAFileVariable, QFile::encodeName(tls + QStringLiteral("/development-ca.pem")));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QDir::tempPath()));

    SSL_CTX *server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(server, QFile::encodeName(tls + QStringLiteral("/afp-localhost.pem")).constData());
    SSL_CTX_use_PrivateKey_file(server, QFile::encodeName(tls + QStringLiteral("/afp-localhost.key")).constData(), SSL_FILETYPE_PEM);
    quint16 sinkPort = 0;
    const int listener = listenOnLoopback(&sinkPort);
    std::thread sinkThread(sink, listener, server, 2);

    // Yardstick: TLS straight to the sink, checked as the relay checks it.
    SSL_CTX *client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(client, QFile::encodeName(tls + QStringLiteral("/development-ca.pem")).constData(), nullptr);
    SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
    const int direct = connectTo(sinkPort);
    SSL *ssl = SSL_new(client);
    SSL_set_fd(ssl, direct);
    SSL_set_tlsext_host_name(ssl, "localhost");
    double yardstick = -1;
    if (SSL_connect(ssl) == 1) {
        yardstick = timeTransfer([ssl](const char *data, int size) { return SSL_write(ssl, data, size); },
                                 [ssl](char *answer) { return SSL_read(ssl, answer, 1); });
    }
    SSL_free(ssl);
    ::close(direct);

    // Ours: plain to the relay, TLS from the relay to the sink.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 relayPort = probe.serverPort();
    probe.close();
    ferrow::MCSStoneExecutor::Options options;
    options.pidFile = QDir::tempPath() + QStringLiteral("/relay-benchmark-%1.pid").arg(::getpid());
    ferrow::MCSStoneExecutor relay(options);
    relay.setHost(QStringLiteral("localhost:%1").arg(sinkPort));
    relay.setSport(QString::number(relayPort));
    double ours = -1;
    if (relay.execute()) {
        const int fd = connectTo(relayPort);
        ours = timeTransfer([fd](const char *data, int size) { return int(::send(fd, data, size_t(size), MSG_NOSIGNAL)); },
                            [fd](char *answer) { return int(::recv(fd, answer, 1, MSG_WAITALL)); });
        ::close(fd);
        relay.terminate();
    } else {
        ::close(connectTo(sinkPort)); // lets the sink's second session end
    }
    sinkThread.join();
    ::close(listener);
    SSL_CTX_free(client);
    SSL_CTX_free(server);

    if (ours <= 0 || yardstick <= 0) {
        std::fprintf(stderr, "relay_benchmark: a transfer failed (ours %.3f s, yardstick %.3f s)\n", ours, yardstick);
        return 1;
    }
    const double mib = double(Total) / (1024 * 1024);
    const double oursRate = mib / ours;
    const double yardstickRate = mib / yardstick;
    std::printf("figure relay-throughput: ours %.1f MiB/s, yardstick %.1f MiB/s, ratio %.2f, target >=%.1f\n", oursRate,
                yardstickRate, oursRate / yardstickRate, Target);
    return 0;
}
