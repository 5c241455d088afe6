#include "DevService.h"

#include "ConnectionControl.h"
#include "ContentStore.h"
#include "DeviceEndpoints.h"
#include "GatewayReleaseEndpoints.h"
#include "ElasticTaskQueue.h"
#include "HttpJson.h"
#include "ItemMailEndpoints.h"
#include "OAuthEndpoints.h"
#include "PushEndpoints.h"

#include "core/Paths.h"

#include <QDir>
#include <QUrl>

#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <tuple>

namespace ferrow::dev {

namespace {

// What one worker thread knows about the request it is answering, between the route and the
// end of the answer (cpp-httplib answers each request on one thread, start to end).
struct Exchange
{
    bool active = false;
    quint64 sequence = 0;
    bool droppedBeforeAnswer = false;
    bool cutBody = false;
    // What the request's fault asks of a streamed body and of the answer's headers.
    qint64 hangUpAfterBodyBytes = -1;
    qint64 bodyBytesPerSecond = 0;
    bool lowerCaseHeaders = false;
};
thread_local Exchange t_exchange;

using http::fromStd;

LoggedRequest describe(const httplib::Request &request, size_t bodyLimit)
{
    LoggedRequest entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.method = fromStd(request.method);
    entry.path = QUrl::fromPercentEncoding(QByteArray::fromStdString(request.path));
    entry.target = QByteArray::fromStdString(request.target);
    entry.query = http::query(request);
    for (const auto &[name, value] : request.headers)
        entry.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    // cpp-httplib hands multipart bodies over as parts only. Bodies are kept up to the log's
    // limit: a long-running service must not hold every upload it was sent.
    const auto bounded = [bodyLimit](const std::string &bytes) {
        return QByteArray(bytes.data(), qsizetype(std::min(bytes.size(), bodyLimit)));
    };
    for (const auto &[name, part] : request.files) {
        entry.parts.append({fromStd(part.name), fromStd(part.filename), fromStd(part.content_type),
                            bounded(part.content), qint64(part.content.size())});
    }
    entry.body = bounded(request.body);
    entry.bodySize = qint64(request.body.size());
    entry.form = http::formFields(request);
    entry.remoteAddress = fromStd(request.remote_addr);
    entry.localAddress = fromStd(request.local_addr);
    return entry;
}

// The exchange of a request refused before its route: logged with its head only.
void beginRefusal(RequestLog &log, const httplib::Request &request)
{
    t_exchange = Exchange{};
    t_exchange.active = true;
    t_exchange.sequence = log.append(describe(request, 0));
}

bool hangUp(const httplib::Request &request)
{
    return connection::shutdownConnection(fromStd(request.local_addr), request.local_port,
                                          fromStd(request.remote_addr), request.remote_port);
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

// A listener's workers, counting the connections it is handed.
class CountingTaskQueue : public ElasticTaskQueue
{
public:
    explicit CountingTaskQueue(std::atomic<quint64> &accepted)
        : ElasticTaskQueue(DevService::MinimumWorkers, DevService::MaximumWorkers, std::chrono::seconds(30))
        , m_accepted(accepted)
    {
    }

    void enqueue(std::function<void()> fn) override
    {
        ++m_accepted;
        ElasticTaskQueue::enqueue(std::move(fn));
    }

private:
    std::atomic<quint64> &m_accepted;
};

} // namespace

DevService::DevService()
{
    registerEndpoints();
}

DevService::~DevService()
{
    stop();
}

// Each endpoint group of the service adds its routes here.
void DevService::registerEndpoints()
{
    // ours: lets scripts and tests see that the service answers.
    get("/dev/health", [this](const httplib::Request &, httplib::Response &response) {
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                  {QStringLiteral("port"), int(m_port)},
                                                  {QStringLiteral("connections"), qint64(m_accepted)},
                                                  {QStringLiteral("requests"), qint64(m_log.received())}});
    });
    OAuthEndpoints::install(*this);
    DeviceEndpoints::install(*this); // before the content routes: its POST /users/devices wins
    ContentStore::installEndpoints(*this);
    PushEndpoints::install(*this);
    GatewayReleaseEndpoints::install(*this);
    ItemMailEndpoints::install(*this);
    // Storage part uploads are as large as a part may be, and are streamed to disk; so are
    // the files of a direct item mail.
    setBodyLimit("PUT", "/storage/.+", std::nullopt);
    setBodyLimit("POST", "/item_mails/direct", std::nullopt);
}

QString DevService::demoDataDir()
{
    const QString overridden = qEnvironmentVariable("FERROW_DEV_SERVICE_DEMO_DIR");
    return overridden.isEmpty() ? ferrow::Paths::dataFile(QStringLiteral("demo")) : overridden;
}

bool DevService::loadDemoData(QString *error)
{
    return loadData(demoDataDir(), error);
}

bool DevService::loadData(const QString &path, QString *error)
{
    return m_state.load(path, error);
}

bool DevService::setDataDir(const QString &path, QString *error)
{
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    m_dataDir = QDir(path).absolutePath();
    return m_state.setStateFile(QDir(m_dataDir).filePath(QStringLiteral("state.json")), error);
}

QString DevService::host() const
{
    return QStringLiteral("localhost:%1").arg(m_port);
}

QString DevService::apiBaseUrl() const
{
    return QStringLiteral("http://api.localhost:%1").arg(m_port);
}

QString DevService::webBaseUrl() const
{
    return QStringLiteral("http://localhost:%1").arg(m_port);
}

void DevService::addRoute(const char *method, const std::string &pattern, Handler handler)
{
    if (m_running)
        qFatal("DevService: routes must be added before start() (%s %s)", method, pattern.c_str());
    m_routes.push_back({method, pattern, std::move(handler)});
}

void DevService::get(const std::string &pattern, Handler handler) { addRoute("GET", pattern, std::move(handler)); }
void DevService::post(const std::string &pattern, Handler handler) { addRoute("POST", pattern, std::move(handler)); }
void DevService::put(const std::string &pattern, Handler handler) { addRoute("PUT", pattern, std::move(handler)); }
void DevService::patch(const std::string &pattern, Handler handler) { addRoute("PATCH", pattern, std::move(handler)); }
void DevService::del(const std::string &pattern, Handler handler) { addRoute("DELETE", pattern, std::move(handler)); }

void DevService::putStreaming(const std::string &pattern, StreamingHandler handler)
{
    addRoute("PUT", pattern, {});
    m_routes.back().streaming = std::move(handler);
}

void DevService::postStreaming(const std::string &pattern, StreamingHandler handler)
{
    addRoute("POST", pattern, {});
    m_routes.back().streaming = std::move(handler);
}

TransferPacer DevService::transferPacer(qint64 limit)
{
    const qint64 rate = m_transferRate;
    const qint64 effective = rate == 0 ? limit : (limit == 0 ? rate : std::min(rate, limit));
    return TransferPacer(effective, [this](std::chrono::milliseconds duration) { return waitUnlessStopping(duration); });
}

RequestBody::RequestBody(Reader reader, TransferPacer pacer, qint64 hangUpAfter, std::function<void()> hangUp)
    : m_reader(std::move(reader))
    , m_pacer(std::move(pacer))
    , m_hangUpAfter(hangUpAfter)
    , m_hangUp(std::move(hangUp))
{
}

RequestBody::Consumer RequestBody::guarded(const Consumer &consumer, bool &stopped)
{
    return [this, consumer, &stopped](const char *data, size_t size) {
        if (m_hangUpAfter >= 0 && m_received + size > quint64(m_hangUpAfter)) {
            const size_t allowed = size_t(quint64(m_hangUpAfter) - m_received);
            if (allowed > 0 && !stopped)
                consumer(data, allowed);
            m_received += allowed;
            m_hungUp = true;
            m_hangUp();
            return false;
        }
        m_received += size;
        if (!stopped && !consumer(data, size))
            stopped = true;
        // The rest of a refused body is still taken, so that the answer follows it in order.
        return m_pacer.pace(qint64(size));
    };
}

bool RequestBody::read(const Consumer &consumer, const Space &space)
{
    if (m_read || m_multipartReader)
        return false;
    m_read = true;
    bool stopped = false;
    // A paced body goes through the server's own small reads, so that the pace stays even.
    const bool whole = m_directReader && m_pacer.bytesPerSecond() == 0 ? m_directReader(guarded(consumer, stopped), space)
                                                                        : m_reader(guarded(consumer, stopped));
    return whole && !stopped && !m_hungUp;
}

bool RequestBody::readMultipart(const PartStart &partStart, const Consumer &consumer)
{
    if (m_read || !m_multipartReader)
        return false;
    m_read = true;
    bool stopped = false;
    const bool whole = m_multipartReader(
        [&](const Part &part) {
            if (!stopped && !partStart(part))
                stopped = true;
            return true;
        },
        guarded(consumer, stopped));
    return whole && !stopped && !m_hungUp;
}

void RequestBody::drain()
{
    if (m_read)
        return;
    if (m_multipartReader)
        readMultipart([](const Part &) { return true; }, [](const char *, size_t) { return true; });
    else
        read([](const char *, size_t) { return true; });
}

namespace {

// Reads a body of `length` bytes straight off the request's connection. cpp-httplib reads a
// request's head in blocks and may hold the first bytes of the body; the first piece its own
// reader hands over is all of them (it asks for a whole block of its size), so stopping that
// reader there leaves the rest of the body in the socket, where it is read in large pieces. The
// server's read time-out holds for each piece. A connection that cannot be found among the
// process's descriptors is read through the server's own reads.
bool readOffConnection(const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader,
                       quint64 length, const RequestBody::Consumer &consumer, const RequestBody::Space &space)
{
    const int fd = connection::connectedSocket(fromStd(request.local_addr), request.local_port,
                                               fromStd(request.remote_addr), request.remote_port);
    if (fd < 0)
        return reader(consumer); // the server's own reads, then
    quint64 taken = 0;
    bool going = true;
    // The server marks the answer 400 when its reader is stopped; the route's answer stands.
    const int status = response.status;
    reader([&](const char *data, size_t size) {
        taken += size;
        going = consumer(data, size);
        return false;
    });
    response.status = status;
    if (!going || taken >= length)
        return going && taken == length;
    std::vector<char> own;
    const int timeout = int(std::chrono::milliseconds(DevService::ReadTimeout).count());
    while (taken < length) {
        char *into = nullptr;
        size_t room = 0;
        if (space) {
            std::tie(into, room) = space();
        } else {
            own.resize(DevService::DirectReceiveSize);
            into = own.data();
            room = own.size();
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeout);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t got = ::recv(fd, into, size_t(std::min<quint64>(room, length - taken)), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        taken += quint64(got);
        if (!consumer(into, size_t(got)))
            return false;
    }
    return true;
}

} // namespace

void DevService::setRequestObserver(std::function<void(const LoggedRequest &)> observer)
{
    m_observer = std::move(observer);
}

std::optional<AccessGrant> DevService::authorize(const httplib::Request &request, httplib::Response &response)
{
    std::optional<AccessGrant> grant = authorizeToken(request, response);
    if (!grant)
        return std::nullopt;
    const QString refusal = m_state.deviceRefusal(grant->login, http::header(request, "X-DEVICE-DIGEST"),
                                                  http::header(request, "X-DEVICE-UUID"));
    if (refusal.isEmpty())
        return grant;
    http::sendError(response, 401, refusal,
                    QStringLiteral("This device may not use the service for this account (%1).").arg(refusal));
    return std::nullopt;
}

std::optional<AccessGrant> DevService::authorizeToken(const httplib::Request &request, httplib::Response &response)
{
    const DevServiceState::TokenCheck check = m_state.checkAccessToken(http::bearerToken(request));
    if (check.status == DevServiceState::TokenStatus::Valid)
        return check.grant;

    QString description;
    switch (check.status) {
    case DevServiceState::TokenStatus::Expired:
        description = QStringLiteral("The access token expired");
        break;
    case DevServiceState::TokenStatus::Revoked:
        description = QStringLiteral("The access token was revoked");
        break;
    default:
        description = QStringLiteral("The access token is invalid");
        break;
    }
    response.set_header("WWW-Authenticate",
                        QStringLiteral("Bearer realm=\"Ferrow\", error=\"invalid_token\", error_description=\"%1\"")
                            .arg(description).toStdString());
    http::sendError(response, 401, QStringLiteral("invalid_token"), description);
    return std::nullopt;
}

void DevService::install(httplib::Server &server, LoopbackListeners::Hooks &hooks)
{
    using Register = httplib::Server &(httplib::Server::*)(const std::string &, httplib::Server::Handler);
    const auto registerFor = [&server](const std::string &method) -> Register {
        if (method == "GET")
            return &httplib::Server::Get;
        if (method == "POST")
            return static_cast<Register>(&httplib::Server::Post);
        if (method == "PUT")
            return static_cast<Register>(&httplib::Server::Put);
        if (method == "PATCH")
            return static_cast<Register>(&httplib::Server::Patch);
        if (method == "DELETE")
            return static_cast<Register>(&httplib::Server::Delete);
        return &httplib::Server::Options;
    };

    for (const Route &route : m_routes) {
        if (route.streaming) {
            const StreamingHandler streaming = route.streaming;
            const auto handler = [this, streaming](const httplib::Request &request, httplib::Response &response,
                                                   const httplib::ContentReader &reader) {
                dispatchStreaming(streaming, request, response, reader);
            };
            if (route.method == "POST")
                server.Post(route.pattern, handler);
            else
                server.Put(route.pattern, handler);
            continue;
        }
        const Handler handler = route.handler;
        (server.*registerFor(route.method))(route.pattern,
            [this, handler](const httplib::Request &request, httplib::Response &response) {
                dispatch(handler, request, response);
            });
    }

    // Last, so that every request reaches the log and the faults even when no route takes it.
    const Handler notFound = [](const httplib::Request &request, httplib::Response &response) {
        http::sendBareError(response, 404, QStringLiteral("not_found: %1 %2")
                                               .arg(fromStd(request.method), fromStd(request.path)));
    };
    const auto catchAll = [this, notFound](const httplib::Request &request, httplib::Response &response) {
        dispatch(notFound, request, response);
    };
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        (server.*registerFor(method))(".*", catchAll);

    hooks.preRouting = [this](const httplib::Request &request, httplib::Response &response) {
        return refuseOversizedBody(request, response) ? httplib::Server::HandlerResponse::Handled
                                                      : httplib::Server::HandlerResponse::Unhandled;
    };
    // A client that asks first ("Expect: 100-continue", as curl does for larger bodies) is told
    // before it sends anything.
    hooks.expectContinue = [this](const httplib::Request &request, httplib::Response &response) {
        if (refuseOversizedBody(request, response))
            return response.status; // the refusal waits with every other answer
        waitOutLatency();
        return 100;
    };
    // A request refused for its framing is logged too, so that tests see the refusal.
    hooks.refused = [this](const httplib::Request &request, const httplib::Response &response) {
        beginRefusal(m_log, request);
        m_log.setStatus(t_exchange.sequence, response.status);
    };
    server.set_post_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        afterRouting(request, response);
    });
    hooks.logger = [this](const httplib::Request &request, const httplib::Response &response) {
        afterAnswer(request, response);
    };
    server.set_tcp_nodelay(true);

    // The server hands the queue each connection it accepts, and nothing else.
    server.new_task_queue = [this] {
        return new CountingTaskQueue(m_accepted);
    };
    server.set_read_timeout(ReadTimeout);
    server.set_write_timeout(WriteTimeout);
    server.set_keep_alive_timeout(KeepAliveTimeout.count());
    server.set_keep_alive_max_count(KeepAliveMaximumRequests);
}

void DevService::setBodyLimit(const std::string &method, const std::string &pattern, std::optional<size_t> limit)
{
    if (m_running)
        qFatal("DevService: body limits must be set before start() (%s %s)", method.c_str(), pattern.c_str());
    m_bodyLimits.push_back({method, std::regex(pattern), limit});
}

std::optional<size_t> DevService::bodyLimit(const std::string &method, const std::string &path) const
{
    for (const BodyLimit &entry : m_bodyLimits) {
        if ((entry.method.empty() || entry.method == method) && std::regex_match(path, entry.pattern))
            return entry.limit;
    }
    return DefaultBodyLimit;
}

// Before the body is read: a body over the route's limit is refused unread (and logged, so
// tests see the refusal), and the connection is closed after the answer since the unread body
// would follow.
bool DevService::refuseOversizedBody(const httplib::Request &request, httplib::Response &response)
{
    const std::optional<size_t> limit = bodyLimit(request.method, request.path);
    if (!limit)
        return false;
    const bool chunked = request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const size_t length = size_t(std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10));
    if (!chunked && length <= *limit)
        return false;

    beginRefusal(m_log, request);
    if (chunked) {
        http::sendBareError(response, 411, QStringLiteral("length_required: a body of this route needs a Content-Length"));
    } else {
        http::sendBareError(response, 413, QStringLiteral("request_entity_too_large: %1 bytes, at most %2")
                                               .arg(qulonglong(length)).arg(qulonglong(*limit)));
    }
    LoopbackListeners::closeAfterAnswer(response);
    m_log.setStatus(t_exchange.sequence, response.status);
    return true;
}

void DevService::dispatch(const Handler &handler, const httplib::Request &request, httplib::Response &response)
{
    t_exchange = Exchange{};
    t_exchange.active = true;
    LoggedRequest logged = describe(request, m_log.bodyLimit());
    std::optional<Fault> fault;
    {
        // A request logged before another takes its fault before it too: a test that saw a
        // request in the log knows which fault it met, whatever the workers' pace.
        std::lock_guard arrival(m_arrivalMutex);
        t_exchange.sequence = m_log.append(std::move(logged));
        fault = m_faults.take(fromStd(request.method), QUrl::fromPercentEncoding(QByteArray::fromStdString(request.path)));
    }
    if (!fault) {
        handler(request, response);
        return;
    }
    const bool stopped = (fault->delay.count() > 0 && !waitUnlessStopping(fault->delay))
                         || (fault->release.valid() && !waitForRelease(fault->release));
    if (stopped || fault->drop == Fault::Drop::BeforeAnswer) {
        // Logged first: the client may look at the log as soon as the connection ends.
        t_exchange.droppedBeforeAnswer = true;
        m_log.markDropped(t_exchange.sequence);
        hangUp(request);
        response.status = 500; // goes nowhere: the connection is gone
        return;
    }
    t_exchange.cutBody = fault->drop == Fault::Drop::MidBody;
    t_exchange.hangUpAfterBodyBytes = fault->bodyHangUpAfter;
    t_exchange.bodyBytesPerSecond = fault->bodyRate;
    t_exchange.lowerCaseHeaders = fault->lowerCaseNames;
    if (fault->handler) {
        fault->handler(request, response);
    } else if (fault->status > 0) {
        response.status = fault->status;
        response.set_content(fault->body.toStdString(), fault->contentType.toStdString());
    } else {
        handler(request, response);
    }
}

void DevService::dispatchStreaming(const StreamingHandler &handler, const httplib::Request &request,
                                   httplib::Response &response, const httplib::ContentReader &reader)
{
    // The fault is known once dispatch() took it; the body reads its settings when it is read.
    RequestBody body(
        [&reader](const RequestBody::Consumer &consumer) { return reader(consumer); }, TransferPacer(), -1,
        [&request] { hangUp(request); });
    const bool chunked = request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const quint64 length = std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (!request.is_multipart_form_data() && !chunked && length >= DirectBodyThreshold) {
        body.m_directReader = [&request, &response, &reader, length](const RequestBody::Consumer &consumer,
                                                                     const RequestBody::Space &space) {
            return readOffConnection(request, response, reader, length, consumer, space);
        };
    }
    if (request.is_multipart_form_data()) {
        body.m_multipartReader = [&reader](const RequestBody::PartStart &partStart, const RequestBody::Consumer &consumer) {
            return reader(
                [&partStart](const httplib::MultipartFormData &part) {
                    return partStart(RequestBody::Part{part.name, part.filename, part.content_type,
                                                       !part.filename.empty() || !part.content_type.empty()});
                },
                [&consumer](const char *data, size_t size) { return consumer(data, size); });
        };
    }
    dispatch(
        [this, &handler, &body](const httplib::Request &routed, httplib::Response &answer) {
            body.m_pacer = transferPacer(t_exchange.bodyBytesPerSecond);
            body.m_hangUpAfter = t_exchange.hangUpAfterBodyBytes;
            handler(routed, answer, body);
        },
        request, response);
    // A refusal before the body was read ends the connection instead of reading a large body
    // for nothing (a client may announce gigabytes); a smaller rest is read, so that the
    // connection can serve the next request.
    if (response.status >= 400 && body.received() == 0 && LoopbackListeners::tooLargeToDrain(request) && !t_exchange.droppedBeforeAnswer
        && !body.m_hungUp) {
        LoopbackListeners::closeAfterAnswer(response);
    } else if (!t_exchange.droppedBeforeAnswer && !body.m_hungUp) {
        body.drain();
    }
    if (body.m_hungUp)
        m_log.markDropped(t_exchange.sequence);
    m_log.setBodySize(t_exchange.sequence, qint64(body.received()));
    if (!body.m_loggedParts.isEmpty())
        m_log.setParts(t_exchange.sequence, std::move(body.m_loggedParts));
}

// Runs for every answer, routed or refused, just before its status line is written.
void DevService::afterRouting(const httplib::Request &, httplib::Response &response)
{
    if (!t_exchange.droppedBeforeAnswer)
        waitOutLatency();
    if (!t_exchange.active || t_exchange.droppedBeforeAnswer)
        return;
    m_log.setStatus(t_exchange.sequence, response.status);
    if (t_exchange.lowerCaseHeaders) {
        // Header names are case-insensitive; peers must find them however they are written.
        std::vector<std::pair<std::string, std::string>> headers(response.headers.begin(), response.headers.end());
        response.headers.clear();
        for (auto &[name, value] : headers) {
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            response.headers.emplace(name, value);
        }
    }
    if (!t_exchange.cutBody)
        return;
    m_log.markDropped(t_exchange.sequence);
    // The headers announce the whole body; half of it goes out before the hang-up.
    if (!response.body.empty()) {
        if (!response.has_header("Content-Length"))
            response.set_header("Content-Length", std::to_string(response.body.size()));
        response.body.resize(response.body.size() / 2);
    } else if (response.content_provider_ && response.content_length_ > 0) {
        const size_t limit = response.content_length_ / 2;
        auto provider = response.content_provider_;
        response.content_provider_ = [provider, limit](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset >= limit)
                return false;
            return provider(offset, std::min(length, limit - offset), sink);
        };
    }
}

void DevService::afterAnswer(const httplib::Request &request, const httplib::Response &)
{
    if (!t_exchange.active)
        return;
    if (t_exchange.cutBody)
        hangUp(request);
    const quint64 sequence = t_exchange.sequence;
    t_exchange = Exchange{};
    if (m_observer) {
        if (const auto entry = m_log.entry(sequence))
            m_observer(*entry);
    }
}

// The connection's own worker waits: it is held by the connection until it closes anyway, so
// the wait adds no thread and limits nothing that was not limited already.
void DevService::waitOutLatency()
{
    const std::chrono::milliseconds latency = m_latency;
    if (latency.count() > 0)
        waitUnlessStopping(latency);
}

bool DevService::waitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_stopMutex);
    return !m_stopCondition.wait_for(lock, delay, [this] { return m_stopping; });
}

bool DevService::waitForRelease(const std::shared_future<void> &release)
{
    // The future cannot wake the stop's condition: the stop is looked for between short waits,
    // so that a held request never holds up the service's stop for long.
    while (release.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        std::lock_guard lock(m_stopMutex);
        if (m_stopping)
            return false;
    }
    return true;
}

bool DevService::start(quint16 port, QString *error)
{
    if (m_running) {
        if (error)
            *error = QStringLiteral("already running on port %1").arg(m_port);
        return false;
    }
    {
        std::lock_guard lock(m_stopMutex);
        m_stopping = false;
    }
    m_ipv6 = ipv6LoopbackAvailable();
    QString lastError;
    // A failure names the listener that could not listen, beside its address and port.
    const auto failed = [&lastError, error](const char *listener) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(listener), lastError);
        return false;
    };
    if (!m_listeners.start(port, m_ipv6, [this](httplib::Server &server, LoopbackListeners::Hooks &hooks) { install(server, hooks); }, &lastError))
        return failed("the service's API");
    m_port = m_listeners.port();
    if (!m_push.start(m_pushPort, m_ipv6, &lastError)) {
        m_listeners.stop();
        return failed("the push service");
    }
    if (m_gatewayPort) {
        const bool peer = m_transferPeer.start(m_transferPort, m_ipv6, &lastError);
        if (!peer || !m_gateway.start(*m_gatewayPort, m_ipv6, &lastError)) {
            m_transferPeer.stop();
            m_push.stop();
            m_listeners.stop();
            return failed(peer ? "the large-file gateway" : "the large-file transfer peer");
        }
    }
    m_running = true;
    return true;
}

void DevService::stop()
{
    if (!m_running)
        return;
    {
        std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopCondition.notify_all();
    for (const auto &hook : m_stopHooks)
        hook();
    m_gateway.stop();
    m_transferPeer.stop();
    m_listeners.stop();
    m_push.stop();
    m_running = false;
}

} // namespace ferrow::dev
