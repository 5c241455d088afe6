#include "VolumesTestSupport.h"

#include "AfpTlsEndpoint.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrow::test {

namespace {

int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectTo(const QString &host, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Q_UNUSED(host) // every server of these tests is on loopback
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void setTimeouts(int fd, int seconds)
{
    const auto bound = scaled(std::chrono::seconds(seconds));
    const timeval timeout{time_t(bound.count() / 1000), suseconds_t(bound.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// Accepts on `listener` until a byte arrives on `wake`.
template<typename Serve>
void acceptLoop(int listener, int wake, Serve serve)
{
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                serve(client);
        }
    }
}

void stopLoop(int wake[2], std::thread &thread, std::vector<std::thread> &sessions, int listener)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake[1], &byte, 1);
    if (thread.joinable())
        thread.join();
    for (std::thread &session : sessions)
        session.join();
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
}

} // namespace

bool ForeignListener::available()
{
    return ::getuid() == 0;
}

ForeignListener::ForeignListener(const QHostAddress &address, quint16 port)
    : m_process(std::make_unique<QProcess>())
{
    m_process->start(QStringLiteral(FOREIGN_LISTENER_HELPER), {address.toString(), QString::number(port)});
    if (!m_process->waitForStarted(scaledMs(30000)))
        return;
    // listening() tells the test whether it came up.
    static_cast<void>(waitUntil([this] {
        m_output += m_process->readAllStandardOutput();
        return m_output.contains("listening\n") || m_process->state() == QProcess::NotRunning;
    }));
}

ForeignListener::~ForeignListener()
{
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(scaledMs(5000)))
        m_process->kill();
}

bool ForeignListener::listening() const
{
    return m_output.contains("listening\n") && m_process->state() == QProcess::Running;
}

bool ForeignListener::accepted()
{
    m_output += m_process->readAllStandardOutput();
    return m_output.contains("accepted");
}

quint16 freePort()
{
    // Below the kernel's ephemeral range: a port from there can be taken, between this probe
    // and the relay's bind, as the source port of any connection another test on the machine
    // opens, and the relay then fails to listen. Free on every address of both families (the
    // relay tests listen on the port on 127.0.0.1, 127.0.0.2 and ::1).
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok && low > 2048)
            ephemeralLow = low;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(1024, ephemeralLow));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

QString usePrivateRuntimeDirectory()
{
    const QString runtime = qEnvironmentVariable("FERROW_TEST_PRIVATE_DIR", QDir::tempPath()) + QStringLiteral("/runtime");
    QDir().mkpath(runtime + QStringLiteral("/gvfs"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return runtime + QStringLiteral("/gvfs");
}

QJsonObject volumeJson(int id, const QString &name, const QString &nameWithoutPrefix, std::optional<int> ownerID)
{
    QJsonArray members;
    if (ownerID)
        members.append(QJsonObject{{QStringLiteral("user_id"), *ownerID}, {QStringLiteral("role"), 0}});
    members.append(QJsonObject{{QStringLiteral("user_id"), 999}, {QStringLiteral("role"), 1}});
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("name_without_prefix"), nameWithoutPrefix},
                       {QStringLiteral("volume_type"), 1},
                       {QStringLiteral("volume_users"), members}};
}

MCSUser makeUser(int id, const QString &login, const std::optional<QString> &cloudHome, const QList<QJsonObject> &volumes)
{
    QJsonArray entries;
    for (const QJsonObject &volume : volumes)
        entries.append(volume);
    QJsonObject user{{QStringLiteral("id"), id},
                     {QStringLiteral("login"), login},
                     {QStringLiteral("volumes"), QJsonObject{{QStringLiteral("entries"), entries}}}};
    if (cloudHome)
        user.insert(QStringLiteral("cloud_home"), *cloudHome);
    return MCSUser(user);
}

// --- FakeGvfsDaemon

FakeGvfsDaemon::FakeGvfsDaemon(QDBusConnection bus, QString volumesPath)
    : m_bus(std::move(bus))
    , m_volumesPath(std::move(volumesPath))
{
    m_registered = m_bus.registerVirtualObject(GvfsMounter::MountTrackerPath, this)
        && m_bus.registerService(GvfsMounter::DaemonService);
}

FakeGvfsDaemon::~FakeGvfsDaemon()
{
    m_bus.unregisterService(GvfsMounter::DaemonService);
    m_bus.unregisterObject(GvfsMounter::MountTrackerPath);
}

QString FakeGvfsDaemon::introspect(const QString &) const
{
    return QString();
}

bool FakeGvfsDaemon::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.interface() != GvfsMounter::MountTrackerInterface || message.member() != QLatin1String("MountLocation")
        || message.arguments().size() != 2)
        return false;
    Request request;
    {
        const QDBusArgument descriptor = message.arguments().at(0).value<QDBusArgument>();
        QByteArray prefix;
        QVariantMap items;
        descriptor.beginStructure();
        descriptor >> prefix >> items;
        descriptor.endStructure();
        EXPECT_EQ(prefix, QByteArray("/", 2)); // a GLib byte string, with its NUL
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            QByteArray value = it.value().toByteArray();
            EXPECT_TRUE(value.endsWith('\0'));
            value.chop(1);
            if (it.key() == QLatin1String("type"))
                request.descriptor.type = QString::fromUtf8(value);
            else
                request.descriptor.items.insert(it.key(), QString::fromUtf8(value));
        }
        const QDBusArgument source = message.arguments().at(1).value<QDBusArgument>();
        QDBusObjectPath path;
        source.beginStructure();
        source >> request.sourceService >> path;
        source.endStructure();
        request.sourcePath = path.path();
    }
    message.setDelayedReply(true);
    requests.push_back(request);
    const size_t index = requests.size() - 1;

    if (!asksPassword) {
        answer(message, request.descriptor);
        return true;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(request.sourceService, request.sourcePath,
                                                      GvfsMounter::MountOperationInterface, QStringLiteral("AskPassword"));
    ask << QStringLiteral("Enter the password for %1").arg(request.descriptor.items.value(QStringLiteral("volume")))
        << request.descriptor.items.value(QStringLiteral("user")) << QString() << uint(1 | 2);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher, message, index] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        Request &recorded = requests[index];
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 7) {
            recorded.answered = reply.arguments().at(0).toBool();
            recorded.aborted = reply.arguments().at(1).toBool();
            recorded.password = reply.arguments().at(2).toString();
            recorded.username = reply.arguments().at(3).toString();
        }
        answer(message, recorded.descriptor);
    });
    return true;
}

QDBusMessage FakeGvfsDaemon::askPassword(const Request &request)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(request.sourceService, request.sourcePath,
                                                      GvfsMounter::MountOperationInterface, QStringLiteral("AskPassword"));
    ask << QStringLiteral("Try again") << QString() << QString() << uint(1);
    return m_bus.call(ask, QDBus::Block, scaledMs(5000));
}

void FakeGvfsDaemon::answer(const QDBusMessage &call, const GvfsMountDescriptor &descriptor)
{
    if (connectFirst) {
        const int fd = connectTo(descriptor.items.value(QStringLiteral("host")), quint16(descriptor.items.value(QStringLiteral("port")).toUInt()));
        if (fd >= 0) {
            setTimeouts(fd, 5);
            const char hello[] = "\x00\x03\x00\x01"; // the start of a DSI request
            [[maybe_unused]] const auto sent = ::send(fd, hello, sizeof(hello) - 1, MSG_NOSIGNAL);
            char buffer[256];
            while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
            }
            ::close(fd);
        }
    }
    if (failure) {
        m_bus.send(call.createErrorReply(QStringLiteral("org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code0"),
                                         *failure));
        return;
    }
    // gvfs registers the mount without the port it was asked for.
    GvfsMountDescriptor mounted = descriptor;
    mounted.items.remove(QStringLiteral("port"));
    QDir().mkpath(m_volumesPath + QLatin1Char('/') + mounted.fuseName());
    m_bus.send(call.createReply());
}

// --- FakeGio

FakeGio::FakeGio()
    : m_folder(scratchDir(QStringLiteral("fake-gio")))
    , m_oldPath(qgetenv("PATH"))
{
    QFile script(m_folder + QStringLiteral("/gio"));
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "line=\"\"\n"
                 "for a in \"$@\"; do line=\"$line${line:+ | }$a\"; done\n"
                 "printf '%s LC_ALL=%s\\n' \"$line\" \"$LC_ALL\" >>\"$dir/calls\"\n"
                 "if [ \"$1\" = mount ] && [ \"$2\" = -u ]; then\n"
                 "  if [ -f \"$dir/busy\" ] && grep -Fxq -- \"$3\" \"$dir/busy\"; then\n"
                 "    echo \"gio: file://$3: Error unmounting mount: File system is busy\" >&2; exit 2\n"
                 "  fi\n"
                 "  rmdir -- \"$3\" && exit 0\n"
                 "  echo \"gio: file://$3: Error unmounting mount: Not mounted\" >&2; exit 2\n"
                 "fi\n"
                 "exit 1\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_folder) + ':' + m_oldPath);
}

FakeGio::~FakeGio()
{
    qputenv("PATH", m_oldPath);
}

void FakeGio::setBusy(const QString &folder)
{
    QFile busy(m_folder + QStringLiteral("/busy"));
    busy.open(QIODevice::Append);
    busy.write(QFile::encodeName(folder) + '\n');
}

QStringList FakeGio::calls() const
{
    return readLines(m_folder + QStringLiteral("/calls"));
}

// --- TlsEchoServer

struct TlsEchoServer::Tls
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    ~Tls() { SSL_CTX_free(context); }
};

TlsEchoServer::TlsEchoServer()
    : m_tls(std::make_unique<Tls>())
{
    SSL_CTX_use_certificate_chain_file(m_tls->context, QFile::encodeName(dev::AfpTlsEndpoint::developmentCertificateFile()).constData());
    SSL_CTX_use_PrivateKey_file(m_tls->context, QFile::encodeName(dev::AfpTlsEndpoint::developmentKeyFile()).constData(), SSL_FILETYPE_PEM);
    m_listener = listenOnLoopback(&m_port);
    [[maybe_unused]] const int piped = ::pipe2(m_wake, O_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

TlsEchoServer::~TlsEchoServer()
{
    stopLoop(m_wake, m_thread, m_sessions, m_listener);
}

void TlsEchoServer::run()
{
    acceptLoop(m_listener, m_wake[0], [this](int client) {
        m_sessions.emplace_back([this, client] {
            setTimeouts(client, 10);
            SSL *ssl = SSL_new(m_tls->context);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                ++m_handshakes;
                char buffer[64 * 1024];
                int read = 0;
                while ((read = SSL_read(ssl, buffer, sizeof(buffer))) > 0) {
                    if (SSL_write(ssl, buffer, read) <= 0)
                        break;
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(client);
        });
    });
}

// --- ConnectProxy

ConnectProxy::ConnectProxy()
{
    m_listener = listenOnLoopback(&m_port);
    [[maybe_unused]] const int piped = ::pipe2(m_wake, O_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

ConnectProxy::~ConnectProxy()
{
    stopLoop(m_wake, m_thread, m_sessions, m_listener);
}

QStringList ConnectProxy::requestLines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void ConnectProxy::run()
{
    acceptLoop(m_listener, m_wake[0], [this](int client) { m_sessions.emplace_back([this, client] { serve(client); }); });
}

void ConnectProxy::serve(int client)
{
    setTimeouts(client, 10);
    QByteArray header;
    char buffer[64 * 1024];
    while (!header.contains("\r\n\r\n")) {
        const ssize_t read = ::recv(client, buffer, sizeof(buffer), 0);
        if (read <= 0) {
            ::close(client);
            return;
        }
        header.append(buffer, read);
    }
    const qsizetype end = header.indexOf("\r\n\r\n");
    const QByteArray rest = header.mid(end + 4);
    const QByteArray line = header.left(header.indexOf("\r\n"));
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(QString::fromLatin1(line));
    }
    const QList<QByteArray> words = line.split(' ');
    const int upstream = words.size() == 3 && words[0] == "CONNECT"
        ? connectTo(QString(), quint16(words[1].mid(words[1].lastIndexOf(':') + 1).toUInt()))
        : -1;
    if (upstream < 0) {
        const char refusal[] = "HTTP/1.0 502 Bad Gateway\r\n\r\n";
        ::send(client, refusal, sizeof(refusal) - 1, MSG_NOSIGNAL);
        ::close(client);
        return;
    }
    const char established[] = "HTTP/1.0 200 Connection established\r\n\r\n";
    ::send(client, established, sizeof(established) - 1, MSG_NOSIGNAL);
    if (!rest.isEmpty())
        ::send(upstream, rest.constData(), size_t(rest.size()), MSG_NOSIGNAL);
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(fds, 2, scaledMs(10000)) <= 0)
            break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t read = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
            closed = read <= 0 || ::send(fds[1 - i].fd, buffer, size_t(read), MSG_NOSIGNAL) != read;
        }
        if (closed)
            break;
    }
    ::close(upstream);
    ::close(client);
}

QList<ListeningSocket> listenersOf(qint64 pid)
{
    const QSet<quint64> inodes = ProcessTable::socketInodes(pid);
    QList<ListeningSocket> sockets;
    for (const ListeningSocket &socket : ProcessTable::listeningTcpSockets()) {
        if (inodes.contains(socket.inode))
            sockets.append(socket);
    }
    return sockets;
}

QByteArray exchange(quint16 port, const QByteArray &bytes, qsizetype expected, int timeoutMs)
{
    const int fd = connectTo(QString(), port);
    if (fd < 0)
        return {};
    QByteArray received;
    qsizetype sent = 0;
    char buffer[64 * 1024];
    const Deadline deadline(std::chrono::milliseconds{timeoutMs});
    while (received.size() < expected && !deadline.passed()) {
        pollfd fds{fd, short(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (::poll(&fds, 1, 100) < 0)
            break;
        if ((fds.revents & POLLOUT) && sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(std::min<qsizetype>(bytes.size() - sent, 65536)), MSG_NOSIGNAL);
            if (n < 0)
                break;
            sent += n;
        }
        if (fds.revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
    }
    ::close(fd);
    return received;
}

} // namespace ferrow::test
