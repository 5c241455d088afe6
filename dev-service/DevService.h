#pragma once

#include "DevServiceState.h"
#include "FaultInjector.h"
#include "GatewayService.h"
#include "LoopbackListeners.h"
#include "PushService.h"
#include "RequestLog.h"
#include "TransferPeer.h"
#include "TransferPacer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace ferrow::dev {

// The body of a request whose route takes it as it arrives instead of whole (the storage's part
// uploads, up to gigabytes): read() hands it over piece by piece, paced by the service's transfer
// rate and subject to the request's fault (a hang-up after some bytes, a slow body). Whatever
// the route leaves unread is taken and dropped after it, so that the connection stays usable.
class RequestBody
{
public:
    using Consumer = std::function<bool(const char *data, size_t size)>;
    // Where the consumer wants the next bytes received, and how many fit (at least one).
    using Space = std::function<std::pair<char *, size_t>()>;

    // Once per request. False when the body did not arrive whole (the client or a fault hung up)
    // or the consumer said stop (it then gets nothing more). A multipart/form-data body is read
    // only through readMultipart(). A large body that is not paced is read straight off the
    // connection in large pieces; with `space`, those are received where it says, and the
    // consumer is handed that very memory.
    bool read(const Consumer &consumer, const Space &space = {});
    quint64 received() const { return m_received; }

    // One part of a multipart/form-data body: its name, and for a file its file name (as sent,
    // still escaped) and content type.
    struct Part
    {
        std::string name;
        std::string filename;
        std::string contentType;
        bool isFile = false;
    };
    using PartStart = std::function<bool(const Part &part)>;
    // Once per request, for a multipart/form-data body (the boundary from the request's
    // Content-Type, CRLF framing, the closing delimiter required): each part's start, then its
    // bytes through `consumer`. False as read() is, and for a body that is not a well-formed form.
    bool readMultipart(const PartStart &partStart, const Consumer &consumer);
    bool isMultipart() const { return bool(m_multipartReader); }
    // What the request log shows of the parts (a streamed body's bytes are not kept).
    void setLoggedParts(QList<FormPart> parts) { m_loggedParts = std::move(parts); }

private:
    friend class DevService;
    using Reader = std::function<bool(const Consumer &)>;
    using DirectReader = std::function<bool(const Consumer &, const Space &)>;
    using MultipartReader = std::function<bool(const PartStart &, const Consumer &)>;
    RequestBody(Reader reader, TransferPacer pacer, qint64 hangUpAfter, std::function<void()> hangUp);
    void drain();
    // The consumer with the fault's hang-up and the pacing in front of it.
    Consumer guarded(const Consumer &consumer, bool &stopped);

    Reader m_reader;
    DirectReader m_directReader;
    MultipartReader m_multipartReader;
    QList<FormPart> m_loggedParts;
    TransferPacer m_pacer;
    qint64 m_hangUpAfter;
    std::function<void()> m_hangUp;
    bool m_read = false;
    bool m_hungUp = false;
    quint64 m_received = 0;
};

// The local stand-in of the service: one state, served over plain HTTP on both loopback
// addresses (127.0.0.1 and ::1) on the same port, never on any other address.
//
// Every request is written to the request log before it is answered, then passes the fault
// injector, then reaches its route. Endpoint groups register their routes in the constructor
// (see registerEndpoints() in DevService.cpp); tests may add routes of their own before start().
// Requests that no route takes are answered 404 with an error body (shape C), after the faults,
// so a fault can answer any path.
class DevService
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    using StreamingHandler = std::function<void(const httplib::Request &, httplib::Response &, RequestBody &)>;

    DevService();
    ~DevService();
    DevService(const DevService &) = delete;
    DevService &operator=(const DevService &) = delete;

    // The demo data folder: FERROW_DEV_SERVICE_DEMO_DIR in the environment, else "demo" among
    // the files installed with the program (the build tree's is dev-service/demo).
    static QString demoDataDir();
    bool loadDemoData(QString *error = nullptr);
    // Loads data documents: a folder of *.json files or one file (DevServiceState::load).
    bool loadData(const QString &path, QString *error = nullptr);
    // The folder of the service's own state (issued grants; later, stored content). Without
    // one, everything stays in memory.
    bool setDataDir(const QString &path, QString *error = nullptr);
    QString dataDir() const { return m_dataDir; }

    // Listens on port `port` of both loopback addresses; 0 picks a free port that both have.
    // The push service starts with it, on the push port.
    bool start(quint16 port = 0, QString *error = nullptr);
    // The push service's port for the next start(); 0 (the default) picks a free one.
    void setPushPort(quint16 port) { m_pushPort = port; }
    // The large-file gateway stand-in (and the transfer server it moves data with) start too
    // when a gateway port is set; 0 picks a free one. The transfer server's port 0 (the
    // default) picks a free one too.
    void setGatewayPort(std::optional<quint16> port) { m_gatewayPort = port; }
    void setTransferPort(quint16 port) { m_transferPort = port; }
    void stop();
    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    // Whether ::1 is served too (false only on a machine without IPv6 loopback).
    bool listensOnIpv6() const { return m_ipv6; }

    // "localhost:PORT": the host as the client settings hold it.
    QString host() const;
    // "http://api.localhost:PORT": base URL of the REST API.
    QString apiBaseUrl() const;
    // "http://localhost:PORT": base URL of the web pages (and of everything else served).
    QString webBaseUrl() const;

    // Route registration, before start(). `pattern` is a regular expression over the whole
    // path; its groups are read with http::pathArgument().
    void get(const std::string &pattern, Handler handler);
    void post(const std::string &pattern, Handler handler);
    void put(const std::string &pattern, Handler handler);
    void patch(const std::string &pattern, Handler handler);
    void del(const std::string &pattern, Handler handler);
    // A PUT route that reads its body as it arrives; the log keeps only the body's length.
    void putStreaming(const std::string &pattern, StreamingHandler handler);
    // The same for POST (multipart forms with files).
    void postStreaming(const std::string &pattern, StreamingHandler handler);

    // The most bytes per second of one storage transfer (part upload or download); 0, the
    // default, is no limit.
    void setTransferRate(qint64 bytesPerSecond) { m_transferRate = bytesPerSecond; }
    qint64 transferRate() const { return m_transferRate; }
    // A pacer for one storage transfer at the transfer rate (or `limit`, when it is lower and
    // not 0); its waits end when the service stops.
    TransferPacer transferPacer(qint64 limit = 0);

    // How far away the service seems: every answer (of the API and of the storage) waits this
    // long before its first byte, and so does the go-ahead of "Expect: 100-continue", as a round
    // trip to a distant service would. 0, the default, adds nothing. Each connection is answered
    // on a worker of its own, so requests in flight together wait out their latency together.
    void setLatency(std::chrono::milliseconds latency) { m_latency = latency; }
    std::chrono::milliseconds latency() const { return m_latency; }

    // The grant of the request's bearer token, for the API endpoints. Refusals are answered
    // here and give none:
    //  - no token, or an unknown, expired or revoked one: 401 "invalid_token";
    //  - when the user's enterprise restricts devices ("device_restriction": true), the
    //    X-DEVICE-DIGEST and X-DEVICE-UUID headers must name a device of the user in the data's
    //    "devices" [{login, uuid, digest, permitted}], else 401 with request_header_has_no_digest,
    //    request_header_has_no_uuid, no_device_has_been_registered, device_exists_but_digest_wrong,
    //    device_exists_but_uuid_wrong or this_device_does_not_be_permitted_by_admin.
    std::optional<AccessGrant> authorize(const httplib::Request &request, httplib::Response &response);
    // The bearer check alone, for the endpoints a device uses before it is registered.
    std::optional<AccessGrant> authorizeToken(const httplib::Request &request, httplib::Response &response);

    // Runs `hook` at the start of every stop(), before the listeners and peers go: endpoint
    // groups with work of their own in the background end it there. Set before start().
    void addStopHook(std::function<void()> hook) { m_stopHooks.push_back(std::move(hook)); }

    // Called on a worker thread after each answer went out (the program prints a line).
    void setRequestObserver(std::function<void(const LoggedRequest &)> observer);

    // The largest request body a route takes: a larger one is answered 413 before it is read,
    // and one without a length (chunked) 411, so outside input never makes the service hold
    // more than that. Routes that stream their bodies (storage parts) take any size: give them
    // no limit. Checked in the order set, before DefaultBodyLimit; set before start().
    static constexpr size_t DefaultBodyLimit = 1024 * 1024;
    // A streamed route that refuses a body larger than this before reading it closes the
    // connection instead of reading the body.
    static constexpr size_t RefusedBodyDrainLimit = LoopbackListeners::RefusedBodyDrainLimit;
    void setBodyLimit(const std::string &method, const std::string &pattern, std::optional<size_t> limit);
    std::optional<size_t> bodyLimit(const std::string &method, const std::string &path) const;

    // How connections are served (each listener): a connection gets a worker of its own, so the
    // pool grows with the connections up to MaximumWorkers; an idle or silent connection is let
    // go after its time-out.
    static constexpr size_t MinimumWorkers = 8;
    // Silent connections hold a worker until their time-out: the pool is large enough that a
    // thousand of them leave room for the next request.
    static constexpr size_t MaximumWorkers = 4096;
    static constexpr std::chrono::seconds ReadTimeout{5};
    static constexpr std::chrono::seconds WriteTimeout{5};
    static constexpr std::chrono::seconds KeepAliveTimeout{2};
    // Requests a kept-alive connection carries before the service closes it: as real servers keep
    // theirs for hundreds, not the HTTP library's five, so a client's connection is not torn
    // down and made again every few requests. An idle one still goes after KeepAliveTimeout.
    static constexpr size_t KeepAliveMaximumRequests = 1000;
    // A streamed body at least this large is read off the connection in pieces of up to
    // DirectReceiveSize rather than through the server's own reads (a few KiB each).
    static constexpr quint64 DirectBodyThreshold = 1024 * 1024;
    static constexpr size_t DirectReceiveSize = 1024 * 1024;

    RequestLog &log() { return m_log; }
    // The connections the service accepted since it was made, on each address it listens on.
    quint64 connectionsAccepted() const { return m_accepted; }
    FaultInjector &faults() { return m_faults; }
    PushService &push() { return m_push; }
    GatewayService &gateway() { return m_gateway; }
    TransferPeer &transferPeer() { return m_transferPeer; }
    const TransferPeer &transferPeer() const { return m_transferPeer; }
    DevServiceState &state() { return m_state; }
    const DevServiceState &state() const { return m_state; }

private:
    struct Route
    {
        std::string method;
        std::string pattern;
        Handler handler;
        StreamingHandler streaming;
    };
    struct BodyLimit
    {
        std::string method;
        std::regex pattern;
        std::optional<size_t> limit;
    };

    void addRoute(const char *method, const std::string &pattern, Handler handler);
    void registerEndpoints();
    void install(httplib::Server &server, LoopbackListeners::Hooks &hooks);
    void dispatch(const Handler &handler, const httplib::Request &request, httplib::Response &response);
    void dispatchStreaming(const StreamingHandler &handler, const httplib::Request &request,
                           httplib::Response &response, const httplib::ContentReader &reader);
    void afterRouting(const httplib::Request &request, httplib::Response &response);
    bool refuseOversizedBody(const httplib::Request &request, httplib::Response &response);
    void afterAnswer(const httplib::Request &request, const httplib::Response &response);
    bool waitUnlessStopping(std::chrono::milliseconds delay);
    // Waits until `release` is ready; false when the service began to stop first.
    bool waitForRelease(const std::shared_future<void> &release);
    void waitOutLatency();

    std::vector<Route> m_routes;
    std::vector<std::function<void()>> m_stopHooks;
    std::vector<BodyLimit> m_bodyLimits;
    LoopbackListeners m_listeners;
    RequestLog m_log;
    FaultInjector m_faults;
    DevServiceState m_state;
    PushService m_push{m_state};
    quint16 m_pushPort = 0;
    TransferPeer m_transferPeer{m_state};
    GatewayService m_gateway;
    std::optional<quint16> m_gatewayPort;
    quint16 m_transferPort = 0;
    std::function<void(const LoggedRequest &)> m_observer;
    QString m_dataDir;
    std::atomic<qint64> m_transferRate{0};
    std::atomic<std::chrono::milliseconds> m_latency{std::chrono::milliseconds(0)};

    // Held while a request is logged and takes its fault: faults meet requests in the log's order.
    std::mutex m_arrivalMutex;

    std::atomic<bool> m_running{false};
    std::atomic<quint64> m_accepted{0};
    quint16 m_port = 0;
    bool m_ipv6 = false;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stopping = false;
};

} // namespace ferrow::dev
