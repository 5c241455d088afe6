#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace httplib {
class Server;
} // namespace httplib

namespace ferrow::dev {

// cpp-httplib servers on 127.0.0.1 and, when asked, ::1, on one port, each answering on a
// thread of its own, for the service itself and its side servers (the large-file gateway and
// transfer server). Every server is set up by the same function before it listens.
class LoopbackListeners
{
public:
    using Setup = std::function<void(httplib::Server &server)>;

    // The listen queue, long enough for bursts of connections.
    static constexpr int ListenBacklog = 1024;

    LoopbackListeners();
    ~LoopbackListeners();
    LoopbackListeners(const LoopbackListeners &) = delete;
    LoopbackListeners &operator=(const LoopbackListeners &) = delete;

    // Listens on `port` (0: a free port both addresses have, tried a few times).
    bool start(quint16 port, bool ipv6, const Setup &setup, QString *error);
    // Stops the servers and ends their open connections.
    void stop();
    bool isRunning() const { return !m_listeners.empty(); }
    quint16 port() const { return m_port; }

private:
    struct Listener;
    bool startOnce(quint16 port, bool ipv6, const Setup &setup, QString *error);

    std::vector<std::unique_ptr<Listener>> m_listeners;
    quint16 m_port = 0;
};

} // namespace ferrow::dev
