#pragma once

// A plain HTTP/1.1 server on loopback for the tests of kept connections: a thread per
// connection, requests read by their Content-Length, answered as the test's handler says; it
// counts the connections it accepts and closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ferrow::test {

// One request as the server read it.
struct Seen
{
    std::string method;
    std::string target;
    std::string head;
    std::string body;
};

// What the server does with a request.
struct Reply
{
    std::string bytes;          // the whole answer as sent; empty: none is sent
    bool closeAfter = false;    // closes the connection after the answer, without saying so
};

// A socket listening on 127.0.0.1 at a free port, which `port` receives.
inline int listenOnLoopback(int &port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the test server cannot listen");
    port = ntohs(address.sin_port);
    return listener;
}

// A loopback HTTP/1.1 server: a thread per connection, requests read by their Content-Length.
class CountingServer
{
public:
    using Handler = std::function<Reply(const Seen &)>;

    explicit CountingServer(Handler handler)
        : m_handler(std::move(handler))
        , m_listener(listenOnLoopback(m_port))
    {
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~CountingServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
        for (std::thread &thread : m_connections)
            thread.join();
    }

    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    int closed() const { return m_closed; }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            ++m_accepted;
            m_open.push_back(fd);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string buffer;
        char chunk[4096];
        bool open = true;
        while (open) {
            size_t headEnd = std::string::npos;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
                if (got <= 0)
                    return finish(fd);
                buffer.append(chunk, size_t(got));
            }
            Seen seen;
            seen.head = buffer.substr(0, headEnd);
            const size_t space = seen.head.find(' ');
            seen.method = seen.head.substr(0, space);
            seen.target = seen.head.substr(space + 1, seen.head.find(' ', space + 1) - space - 1);
            size_t length = 0;
            if (const size_t at = seen.head.find("Content-Length: "); at != std::string::npos)
                length = std::stoul(seen.head.substr(at + 16));
            buffer.erase(0, headEnd + 4);
            while (buffer.size() < length) {
                const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
                if (got <= 0)
                    return finish(fd);
                buffer.append(chunk, size_t(got));
            }
            seen.body = buffer.substr(0, length);
            buffer.erase(0, length);
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back(seen);
            }
            const Reply reply = m_handler(seen);
            if (!reply.bytes.empty() && ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) < 0)
                return finish(fd);
            open = !reply.closeAfter;
        }
        finish(fd);
    }

    void finish(int fd)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_open, fd);
        ::close(fd);
        ++m_closed;
    }

    Handler m_handler;
    int m_port = 0; // before the listener, which sets it
    int m_listener = -1;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    bool m_stopping = false;
    std::vector<int> m_open;
    std::vector<std::thread> m_connections;
    std::vector<Seen> m_seen;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closed{0};
};

} // namespace ferrow::test
