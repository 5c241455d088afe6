#include "vorta/request/VORTAHTTPSession.h"

#include "KVTHTTPError.h"
#include "StoragePut.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/ProcessTable.h"

#include <QBuffer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <unistd.h>

#include <algorithm>
#include <utility>

FERROW_LOG_TAG("VORTAHTTPSession");

namespace ferrow {

namespace {

// The most of an answer read from a loopback host; the gateway's answers are small.
constexpr qint64 MaximumAnswer = 16 * 1024 * 1024;
// The session's own Clock times an attempt out; the exchange's idle limit never comes first.
constexpr std::chrono::hours ExchangeIdleLimit{24};

// A received answer, failed when the request wants a 2xx status and it is none.
VORTAHTTPResponse answered(const VORTAHTTPRequest &request, int status, QList<QPair<QByteArray, QByteArray>> headers,
                           QByteArray body)
{
    VORTAHTTPResponse response;
    response.received = true;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    if (request.validatesStatus && (status < 200 || status > 299)) {
        response.error = Error(VORTAHTTPSession::ValidationDomain, status,
                               {{Error::LocalizedDescriptionKey,
                                 QStringLiteral("Response status code was unacceptable: %1.").arg(status)}});
    }
    return response;
}

} // namespace

const QString VORTAHTTPSession::ValidationDomain = QStringLiteral("VORTAHTTPSession.ResponseValidation");

QString VORTAHTTPRequest::description() const
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + url.toString();
}

std::optional<QByteArray> VORTAHTTPResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::shared_ptr<VORTAHTTPSession> VORTAHTTPSession::create(Configuration configuration)
{
    return std::shared_ptr<VORTAHTTPSession>(new VORTAHTTPSession(std::move(configuration)));
}

VORTAHTTPSession::VORTAHTTPSession(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    if (!m_configuration.clock)
        m_configuration.clock = Clock::shared();
    if (!m_configuration.loopbackOwner)
        m_configuration.loopbackOwner = ::getuid();
}

bool VORTAHTTPSession::isLoopbackHost(const QUrl &url)
{
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool VORTAHTTPSession::isLocalAddress(const QHostAddress &address)
{
    if (address.isLoopback() || address.isEqual(QHostAddress(QHostAddress::AnyIPv4), QHostAddress::TolerantConversion)
        || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    // An interface's link-local address carries its interface's scope; the address alone counts.
    const auto bare = [](QHostAddress a) {
        a.setScopeId(QString());
        return a;
    };
    const QHostAddress wanted = bare(address);
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(),
                       [&](const QHostAddress &candidate) { return bare(candidate).isEqual(wanted, QHostAddress::TolerantConversion); });
}

std::optional<Error> VORTAHTTPSession::refusalOfPeer(const QTcpSocket &socket) const
{
    const ProcessTable::LoopbackListener peer = ProcessTable::loopbackPeer(
        socket.localAddress(), socket.localPort(), socket.peerAddress(), socket.peerPort(), *m_configuration.loopbackOwner);
    if (peer == ProcessTable::LoopbackListener::ours)
        return std::nullopt;
    const quint16 port = socket.peerPort();
    TLOG_ERROR(QStringLiteral("the listener on port %1 is not this user's; nothing is sent to it").arg(port));
    return Error(Error::NetworkDomain, Error::CannotConnectToHost,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The program listening on port %1 belongs to another user.").arg(port)}});
}

VORTAHTTPSession::~VORTAHTTPSession()
{
    // Requests hold their session until they complete, so none is left running here. The last
    // hold can be the answer's own handler, let go while its reply is being destroyed: the manager
    // deleting its children then would delete that reply a second time, so it goes later, on its
    // own thread.
    if (m_manager)
        m_manager.release()->deleteLater();
}

QNetworkAccessManager *VORTAHTTPSession::manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        // A redirect would carry a command and its password elsewhere.
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_manager.get();
}

std::shared_ptr<VORTAHTTPTask> VORTAHTTPSession::send(VORTAHTTPRequest request, Completion completion)
{
    std::shared_ptr<VORTAHTTPTask> task(new VORTAHTTPTask);
    task->m_request = std::move(request);
    task->m_completion = std::move(completion);
    task->m_session = weak_from_this();
    auto self = shared_from_this();
    const auto begin = [self, task] {
        self->m_tasks.push_back(task);
        self->start(task);
    };
    if (isMainThread())
        begin();
    else
        dispatchMain(begin);
    return task;
}

void VORTAHTTPSession::cancelAll()
{
    const auto cancel = [self = shared_from_this()] {
        const auto tasks = self->m_tasks;
        for (const auto &weak : tasks) {
            if (const auto task = weak.lock())
                task->cancel();
        }
    };
    if (isMainThread())
        cancel();
    else
        dispatchMain(cancel);
}

int VORTAHTTPSession::waitingRetries() const
{
    int waiting = 0;
    for (const auto &weak : m_tasks) {
        const auto task = weak.lock();
        waiting += task && task->m_waitingRetry;
    }
    return waiting;
}

void VORTAHTTPSession::start(const std::shared_ptr<VORTAHTTPTask> &task)
{
    task->m_waitingRetry = false;
    if (task->m_done)
        return;
    if (task->m_cancelled) {
        VORTAHTTPResponse response;
        response.error = kvt::KVTHTTPError::cancellationError(task->m_request.url);
        complete(task, response);
        return;
    }
    const QUrl &url = task->m_request.url;
    if (isLoopbackHost(url)) {
        startOnThisMachine(task);
        return;
    }
    if (const QHostAddress literal(url.host()); !literal.isNull()) {
        if (isLocalAddress(literal))
            startOnThisMachine(task);
        else
            startThroughManager(task);
        return;
    }
    // A name: where it leads decides (an alias of localhost, this machine's own name, ...). The
    // connection made afterwards is checked at its far end whatever the name led to then.
    // The session and the task live until the lookup has been handled (or aborted with the task).
    task->m_lookup = QHostInfo::lookupHost(url.host(), manager(), [self = shared_from_this(), task](const QHostInfo &info) {
        if (task->m_done || task->m_lookup != info.lookupId())
            return;
        task->m_lookup = -1;
        const QList<QHostAddress> addresses = info.addresses();
        if (std::any_of(addresses.begin(), addresses.end(), &VORTAHTTPSession::isLocalAddress))
            self->startOnThisMachine(task);
        else
            self->startThroughManager(task); // a name that leads nowhere fails there as such
    });
    task->m_timer = m_configuration.clock->singleShot(m_configuration.timeout, [task] { task->abort(false); });
}

void VORTAHTTPSession::startThroughManager(const std::shared_ptr<VORTAHTTPTask> &task)
{
    QNetworkRequest request(task->m_request.url);
    QNetworkReply *reply = nullptr;
    if (task->m_request.body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = manager()->sendCustomRequest(request, task->m_request.method, *task->m_request.body);
    } else {
        reply = manager()->sendCustomRequest(request, task->m_request.method);
    }
    task->m_reply = reply;
    // The session and the task live until the answer has been handled.
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, task, reply] {
        reply->deleteLater();
        if (task->m_reply != reply)
            return;
        task->m_reply = nullptr;
        task->m_timer.reset();

        VORTAHTTPResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            response = answered(task->m_request, status.toInt(), reply->rawHeaderPairs(), reply->readAll());
        } else {
            response.error = kvt::KVTHTTPError::transportError(reply->error(), reply->errorString(), task->m_request.url,
                                                               task->m_cancelled);
        }
        self->finished(task, std::move(response));
    });
    task->m_timer = m_configuration.clock->singleShot(m_configuration.timeout, [task] { task->abort(false); });
}

void VORTAHTTPSession::startOnThisMachine(const std::shared_ptr<VORTAHTTPTask> &task)
{
    const VORTAHTTPRequest &sent = task->m_request;
    QList<QPair<QByteArray, QByteArray>> headers;
    auto *body = new QBuffer(manager());
    if (sent.body) {
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        body->setData(*sent.body);
    }
    body->open(QIODevice::ReadOnly);
    auto *exchange = new StoragePut(sent.url, headers, body, body->size(), ExchangeIdleLimit, manager());
    body->setParent(exchange);
    exchange->setMethod(sent.method);
    exchange->setReadsBody(MaximumAnswer);
    exchange->setConnectionCheck([weak = weak_from_this()](const QTcpSocket &socket) -> std::optional<Error> {
        const auto self = weak.lock();
        if (!self)
            return Error(Error::NetworkDomain, Error::Cancelled);
        return self->refusalOfPeer(socket);
    });
    task->m_exchange = exchange;
    task->m_timer = m_configuration.clock->singleShot(m_configuration.timeout, [task] { task->abort(false); });
    // The session and the task live until the answer has been handled.
    exchange->start({}, [self = shared_from_this(), task, exchange](const std::optional<StoragePut::Answer> &answer,
                                                                   const std::optional<Error> &error) {
        exchange->deleteLater();
        if (task->m_exchange != exchange)
            return;
        task->m_exchange = nullptr;
        task->m_timer.reset();
        VORTAHTTPResponse response;
        if (answer) {
            response = answered(task->m_request, answer->status, answer->headers, answer->body);
        } else {
            response.error = error.value_or(Error(Error::NetworkDomain, Error::Unknown));
        }
        self->finished(task, std::move(response));
    });
}

void VORTAHTTPSession::finished(const std::shared_ptr<VORTAHTTPTask> &task, VORTAHTTPResponse response)
{
    if (response.error && !task->m_cancelled && m_configuration.retryPolicy) {
        if (const auto delay = m_configuration.retryPolicy(task->m_request, response, task->m_retryCount)) {
            ++task->m_retryCount;
            task->m_waitingRetry = true;
            auto self = shared_from_this();
            task->m_timer = m_configuration.clock->singleShot(*delay, [self, task] { self->start(task); });
            return;
        }
    }
    complete(task, response);
}

void VORTAHTTPSession::complete(const std::shared_ptr<VORTAHTTPTask> &task, const VORTAHTTPResponse &response)
{
    if (task->m_done)
        return;
    task->m_done = true;
    task->m_timer.reset();
    std::erase_if(m_tasks, [&task](const std::weak_ptr<VORTAHTTPTask> &weak) {
        const auto held = weak.lock();
        return !held || held == task;
    });
    auto completion = std::move(task->m_completion);
    task->m_completion = nullptr;
    if (completion)
        completion(response);
}

VORTAHTTPTask::~VORTAHTTPTask() = default;

void VORTAHTTPTask::cancel()
{
    const auto run = [this] {
        if (m_done || m_cancelled)
            return;
        abort(true);
    };
    // Tasks are only touched on the main thread.
    if (isMainThread()) {
        run();
        return;
    }
    const auto session = m_session.lock();
    if (!session)
        return;
    dispatchMain([session, run] { run(); });
}

void VORTAHTTPTask::abort(bool cancelled)
{
    if (m_done)
        return;
    if (cancelled)
        m_cancelled = true;
    if (m_reply) {
        // The reply's finished() turns this into the cancellation or the time-out.
        m_reply->abort();
        return;
    }
    const bool lookingUp = m_lookup >= 0;
    if (lookingUp)
        QHostInfo::abortHostLookup(std::exchange(m_lookup, -1));
    const auto session = m_session.lock();
    if (!session)
        return;
    std::shared_ptr<VORTAHTTPTask> self;
    for (const auto &weak : session->m_tasks) {
        if (const auto task = weak.lock(); task && task.get() == this)
            self = task;
    }
    if (!self)
        return;
    VORTAHTTPResponse response;
    if (m_exchange || lookingUp) {
        // An exchange stopped (or a lookup) reports nothing: end it here as the reply's
        // finished() would.
        if (StoragePut *exchange = std::exchange(m_exchange, nullptr)) {
            exchange->abort();
            exchange->deleteLater();
        }
        m_timer.reset();
        response.error = kvt::KVTHTTPError::transportError(QNetworkReply::OperationCanceledError, QString(), m_request.url,
                                                           m_cancelled);
        session->finished(self, response);
        return;
    }
    // Waiting for a retry: nothing runs; end here.
    response.error = kvt::KVTHTTPError::cancellationError(m_request.url);
    session->complete(self, response);
}

} // namespace ferrow
