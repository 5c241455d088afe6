#include "LoopbackListeners.h"

#include "ConnectionControl.h"

#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace ferrow::dev {

namespace {

// A server that can give its bound socket back when listening never began (cpp-httplib's own
// destructor leaves it open).
class BoundServer : public httplib::Server
{
public:
    int listeningSocket() const { return svr_sock_; }

    void releaseSocket()
    {
        const auto sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET)
            ::close(sock);
    }
};

} // namespace

struct LoopbackListeners::Listener
{
    BoundServer server;
    std::thread thread;
    std::atomic<bool> finished{false};
};

LoopbackListeners::LoopbackListeners() = default;

LoopbackListeners::~LoopbackListeners()
{
    stop();
}

bool LoopbackListeners::start(quint16 port, bool ipv6, const Setup &setup, QString *error)
{
    QString lastError;
    const int attempts = port == 0 ? 20 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (startOnce(port, ipv6, setup, &lastError))
            return true;
    }
    if (error)
        *error = lastError;
    return false;
}

bool LoopbackListeners::startOnce(quint16 port, bool ipv6, const Setup &setup, QString *error)
{
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<const char *> addresses{"127.0.0.1"};
    if (ipv6)
        addresses.push_back("::1");
    int bound = port;
    for (const char *address : addresses) {
        auto listener = std::make_unique<Listener>();
        setup(listener->server);
        const bool ok = bound == 0 ? (bound = listener->server.bind_to_any_port(address)) > 0
                                   : listener->server.bind_to_port(address, bound);
        if (!ok) {
            *error = QStringLiteral("cannot listen on %1 port %2").arg(QLatin1String(address)).arg(bound);
            listener->server.releaseSocket();
            for (auto &started : listeners)
                started->server.releaseSocket();
            return false;
        }
        listeners.push_back(std::move(listener));
    }
    m_port = quint16(bound);
    // cpp-httplib listens with a queue of 5; a burst of connections needs more.
    for (auto &listener : listeners)
        ::listen(listener->server.listeningSocket(), ListenBacklog);
    for (auto &listener : listeners) {
        Listener *raw = listener.get();
        raw->thread = std::thread([raw] {
            raw->server.listen_after_bind();
            raw->finished = true;
        });
    }
    // stop() reaches only a server whose accept loop has begun.
    for (auto &listener : listeners) {
        while (!listener->server.is_running() && !listener->finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_listeners = std::move(listeners);
    return true;
}

void LoopbackListeners::stop()
{
    if (m_listeners.empty())
        return;
    for (auto &listener : m_listeners)
        listener->server.stop();
    // Idle keep-alive connections would hold each worker for the keep-alive time-out.
    const auto allFinished = [this] {
        for (const auto &listener : m_listeners) {
            if (!listener->finished)
                return false;
        }
        return true;
    };
    while (!allFinished()) {
        connection::shutdownConnectionsOnPort(m_port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto &listener : m_listeners)
        listener->thread.join();
    m_listeners.clear();
}

} // namespace ferrow::dev
