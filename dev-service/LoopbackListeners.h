#pragma once

#include <QString>

#include <httplib.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ferrow::dev {

// cpp-httplib servers on 127.0.0.1 and, when asked, ::1, on one port, each answering on a
// thread of its own, for the service itself and its side servers (the large-file gateway and
// transfer server). Every server is set up by the same function before it listens.
//
// Every server checks a request's framing before anything else sees it, as strictly as the
// service's own front servers: a Content-Length that is not plain digits (a list, a sign,
// blanks, a number too large), two that differ, a Content-Length beside a Transfer-Encoding, or a
// Transfer-Encoding other than "chunked" leaves the end of the body in doubt. The request is
// answered 400 (501 for a transfer coding besides chunked) with "Connection: close", its body
// is not read, and the connection ends after the answer.
class LoopbackListeners
{
public:
    // What a server does around its routes, given to the listeners instead of being set on the
    // server (they wrap it).
    struct Hooks
    {
        // Before routing, after the framing check; Handled when it answered.
        httplib::Server::HandlerWithResponse preRouting;
        // For "Expect: 100-continue", after the framing check; none: 100.
        httplib::Server::Expect100ContinueHandler expectContinue;
        // After each answer went out.
        httplib::Logger logger;
        // After the framing check refused a request (for the owner's log), before the answer.
        std::function<void(const httplib::Request &, const httplib::Response &)> refused;
    };
    using Setup = std::function<void(httplib::Server &server, Hooks &hooks)>;

    // Ends the connection of the request being answered on this thread once `response` went
    // out, and says so in it ("Connection: close"). For a route that refuses a body it has not
    // read: the rest of the body would otherwise be read as the next request.
    static void closeAfterAnswer(httplib::Response &response);
    // A body that a route refuses before reading it is read and dropped, so that a client still
    // sending it reads the answer and keeps its connection, when it announces at most this much;
    // a larger one ends the connection unread (a client may announce gigabytes).
    static constexpr size_t RefusedBodyDrainLimit = 64 * 1024 * 1024;
    // Whether `request` announces a body larger than RefusedBodyDrainLimit.
    static bool tooLargeToDrain(const httplib::Request &request);
    // For a route that refuses a body it has not started to read: reads and drops what is left of
    // it, or, when it is too large to drain or does not end within the limit, ends the
    // connection after the answer.
    static void refuseBody(const httplib::Request &request, httplib::Response &response,
                           const httplib::ContentReader &reader);
    // Why the framing of `request` is refused: the status and a reason; none when it is sound.
    static std::optional<std::pair<int, QString>> framingProblem(const httplib::Request &request);

    // The listen queue: the longest the system allows by default (it caps it at
    // net.core.somaxconn), for bursts of over a thousand connections. A connection that finds it
    // full is retried by its client only after 1 s, 3 s, 7 s, ...
    static constexpr int ListenBacklog = SOMAXCONN;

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
