#include "LoopbackListeners.h"

#include "ConnectionControl.h"
#include "HttpJson.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ferrow::dev {

namespace {

// Set by closeAfterAnswer() for the request this worker thread is answering.
thread_local bool t_closeAfterAnswer = false;

bool isDigits(const std::string &value)
{
    return !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The transfer codings of a Transfer-Encoding field (lines joined by commas), lower case and
// trimmed.
QStringList transferCodings(const httplib::Request &request)
{
    QStringList codings;
    const size_t count = request.get_header_value_count("Transfer-Encoding");
    for (size_t i = 0; i < count; ++i) {
        for (const QString &coding : QString::fromStdString(request.get_header_value("Transfer-Encoding", i)).split(QLatin1Char(',')))
            codings << coding.trimmed().toLower();
    }
    return codings;
}

// Wraps the server's hooks in the framing check and the end of refused connections.
void installHooks(httplib::Server &server, const LoopbackListeners::Hooks &hooks)
{
    const auto refuse = [refused = hooks.refused](const httplib::Request &request, httplib::Response &response) {
        const auto problem = LoopbackListeners::framingProblem(request);
        if (!problem)
            return false;
        http::sendBareError(response, problem->first, problem->second);
        LoopbackListeners::closeAfterAnswer(response);
        if (refused)
            refused(request, response);
        return true;
    };
    server.set_pre_routing_handler([refuse, preRouting = hooks.preRouting](const httplib::Request &request, httplib::Response &response) {
        if (refuse(request, response))
            return httplib::Server::HandlerResponse::Handled;
        return preRouting ? preRouting(request, response) : httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_expect_100_continue_handler(
        [refuse, expectContinue = hooks.expectContinue](const httplib::Request &request, httplib::Response &response) {
            if (refuse(request, response))
                return response.status;
            return expectContinue ? expectContinue(request, response) : 100;
        });
    server.set_logger([logger = hooks.logger](const httplib::Request &request, const httplib::Response &response) {
        if (logger)
            logger(request, response);
        if (std::exchange(t_closeAfterAnswer, false))
            connection::endRefusedConnection(http::fromStd(request.local_addr), request.local_port,
                                             http::fromStd(request.remote_addr), request.remote_port);
    });
}

} // namespace

void LoopbackListeners::closeAfterAnswer(httplib::Response &response)
{
    response.set_header("Connection", "close");
    t_closeAfterAnswer = true;
}

bool LoopbackListeners::tooLargeToDrain(const httplib::Request &request)
{
    return std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > RefusedBodyDrainLimit;
}

void LoopbackListeners::refuseBody(const httplib::Request &request, httplib::Response &response,
                                   const httplib::ContentReader &reader)
{
    if (tooLargeToDrain(request)) {
        closeAfterAnswer(response);
        return;
    }
    size_t dropped = 0;
    const bool whole = reader([&dropped](const char *, size_t length) {
        dropped += length;
        return dropped <= RefusedBodyDrainLimit;
    });
    if (!whole)
        closeAfterAnswer(response);
}

std::optional<std::pair<int, QString>> LoopbackListeners::framingProblem(const httplib::Request &request)
{
    const size_t lengths = request.get_header_value_count("Content-Length");
    const bool encoded = request.has_header("Transfer-Encoding");
    if (lengths > 0 && encoded)
        return std::pair(400, QStringLiteral("bad_request: both Content-Length and Transfer-Encoding"));
    if (encoded) {
        const QStringList codings = transferCodings(request);
        if (codings.isEmpty() || codings.last() != QLatin1String("chunked"))
            return std::pair(400, QStringLiteral("bad_request: the body does not end with the chunked coding"));
        if (codings.size() > 1)
            return std::pair(501, QStringLiteral("not_implemented: transfer codings besides chunked"));
    }
    std::string first;
    for (size_t i = 0; i < lengths; ++i) {
        const std::string value = request.get_header_value("Content-Length", i);
        // At most 18 digits: any such length fits the server's counts.
        if (!isDigits(value) || value.size() > 18)
            return std::pair(400, QStringLiteral("bad_request: Content-Length is not a length"));
        if (i == 0)
            first = value;
        else if (value != first)
            return std::pair(400, QStringLiteral("bad_request: conflicting Content-Length headers"));
    }
    return std::nullopt;
}

struct LoopbackListeners::Listener
{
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
        Hooks hooks;
        setup(listener->server, hooks);
        installHooks(listener->server, hooks);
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
    for (size_t i = 0; i < listeners.size(); ++i) {
        if (::listen(listeners[i]->server.listeningSocket(), ListenBacklog) != 0) {
            *error = QStringLiteral("cannot listen on %1 port %2: %3")
                         .arg(QLatin1String(addresses[i]))
                         .arg(bound)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            for (auto &started : listeners)
                started->server.releaseSocket();
            return false;
        }
    }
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
