#include "KVTHTTPSession.h"

#include "KVTHTTPError.h"
#include "KVTHTTPLocalPool.h"
#include "KVTHTTPNetworkThread.h"
#include "KVTJSON.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QThread>
#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <algorithm>
#include <set>

FERROW_LOG_TAG("KVTHTTPSession");

namespace kvt {

using ferrow::Error;

namespace {

// The jar of a session's cookies, used by its connections on several threads.
class SharedCookieJar : public QNetworkCookieJar
{
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::cookiesForUrl(url);
    }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    }
    bool insertCookie(const QNetworkCookie &cookie) override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::insertCookie(cookie);
    }
    bool updateCookie(const QNetworkCookie &cookie) override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::updateCookie(cookie);
    }
    bool deleteCookie(const QNetworkCookie &cookie) override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::deleteCookie(cookie);
    }

private:
    // The base class's own calls come back through the overrides.
    mutable std::recursive_mutex m_mutex;
};

QByteArray escaped(const QString &text)
{
    return QUrl::toPercentEncoding(text, QByteArray(), QByteArray());
}

// A form field's name as its part's header carries it, escaped as browsers do (a quote as %22,
// CR as %0D, LF as %0A), and a NUL as %00: it can neither end the quoted name nor the header
// line. Every other character goes as its UTF-8 bytes.
QByteArray formDataName(const QString &name)
{
    QByteArray out;
    for (const char c : name.toUtf8()) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        case '\0': out += "%00"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArray numberText(const QJsonValue &value)
{
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return QByteArray::number(variant.toLongLong());
    return QByteArray::number(value.toDouble(), 'g', 17);
}

void appendPairs(QList<QByteArray> &pairs, const QString &key, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        for (const QString &sub : keys)
            appendPairs(pairs, key + QLatin1Char('[') + sub + QLatin1Char(']'), object.value(sub));
        break;
    }
    case QJsonValue::Array:
        for (const QJsonValue &element : value.toArray())
            appendPairs(pairs, key + QStringLiteral("[]"), element);
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        pairs << escaped(key);
        break;
    case QJsonValue::Bool:
        pairs << escaped(key) + '=' + (value.toBool() ? "1" : "0");
        break;
    case QJsonValue::Double:
        pairs << escaped(key) + '=' + numberText(value);
        break;
    case QJsonValue::String:
        pairs << escaped(key) + '=' + escaped(value.toString());
        break;
    }
}

// Set on a download's file once a write came up short; the file then takes nothing more.
constexpr char WriteFailureProperty[] = "ferrowWriteFailure";

// Writes all of `bytes` to a download's file. A short write (a full disk, a size limit) is kept
// on the file, so that the download fails instead of passing for the whole body.
bool writeDownloadChunk(QFile *file, const QByteArray &bytes)
{
    if (file->property(WriteFailureProperty).isValid())
        return false;
    if (bytes.isEmpty())
        return true;
    const qint64 written = file->write(bytes);
    if (written == bytes.size())
        return true;
    file->setProperty(WriteFailureProperty, file->error() != QFileDevice::NoError
                                                ? file->errorString()
                                                : QStringLiteral("Only %1 of %2 bytes could be written.")
                                                      .arg(std::max<qint64>(written, 0))
                                                      .arg(bytes.size()));
    return false;
}

// Two URLs of one origin: the same scheme, host and port (the scheme's default port counted).
bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return a.port(defaultPort) == b.port(defaultPort);
}

// As many redirects as the network manager follows by default.
constexpr int MaximumRedirects = 50;

// Connection errors of QNetworkReply (below 100 and the proxy's below 200) mean no usable
// response came; the other codes are Qt's reading of an HTTP status we judge ourselves.
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    return code != QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied;
}

QString hostKey(const QUrl &url)
{
    return url.scheme() + QLatin1Char(':') + url.host() + QLatin1Char(':') + QString::number(url.port(-1));
}

} // namespace

std::shared_ptr<KVTHTTPSession> KVTHTTPSession::create(Configuration configuration)
{
    // The network thread holds the session for a moment while it works on it. What callers hold
    // is a handle of its own: once they let go of the last one the session is released there and
    // then, whatever the network thread is doing, and the object follows when that lets go too.
    std::shared_ptr<KVTHTTPSession> session(new KVTHTTPSession(std::move(configuration)));
    KVTHTTPSession *object = session.get();
    return std::shared_ptr<KVTHTTPSession>(object, [session = std::move(session)](KVTHTTPSession *) mutable {
        session->release();
        session.reset();
    });
}

KVTHTTPSession::KVTHTTPSession(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_worker(std::make_shared<KVTHTTPSessionWorkerSlot>())
    , m_localPools(std::make_shared<KVTHTTPLocalPools>())
    , m_cookies(std::make_shared<SharedCookieJar>())
{
    // Of no thread: it is used from several, and owned by what holds it.
    m_cookies->moveToThread(nullptr);
    auto *worker = new KVTHTTPSessionWorker(m_cookies);
    {
        KVTHTTPWorkerRegistry &registry = networkThreadRegistry();
        std::lock_guard lock(registry.mutex);
        m_worker->worker = worker;
        if (QCoreApplication::instance()) {
            worker->moveToThread(networkThread(registry));
            m_worker->onNetworkThread = true;
            std::erase_if(registry.live, [](const auto &slot) { return slot.expired(); });
            registry.live.push_back(m_worker);
        }
    }
    if (m_configuration.allowInvalidCertificates) {
        TLOG_WARN(QStringLiteral("TLS certificates of %1 are not verified (allow_invalid_ssl_certificate)")
                     .arg(m_configuration.baseURL.host()));
    }
}

KVTHTTPSession::~KVTHTTPSession()
{
    release();
}

void KVTHTTPSession::release()
{
    // Tasks nobody cancelled are abandoned: nothing will report on them. A cancelled one is
    // owned by its queued cancellation (or its aborted reply), which still reports it.
    std::vector<std::shared_ptr<KVTHTTPTask>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        tasks.swap(m_tasks);
    }
    std::vector<KVTHTTPTask::Completion> abandoned;
    for (const auto &task : tasks) {
        std::lock_guard lock(task->m_mutex);
        if (task->m_finished || task->m_cancelled)
            continue;
        task->m_reply = nullptr;
        task->m_exchange = nullptr;
        task->m_finished = true;
        task->m_cancelled = true;
        abandoned.push_back(std::exchange(task->m_complete, nullptr));
        task->discardDownloadFile();
    }
    abandoned.clear();
    tasks.clear();
    {
        // The connections of the threads that carry their own requests go on those threads.
        std::lock_guard lock(m_localPools->mutex);
        m_localPools->released = true;
        for (const auto &[context, pool] : m_localPools->pools)
            pool->deleteLater();
        m_localPools->pools.clear();
    }

    // The network objects go on their own thread, never from here: this may be another thread,
    // or a call made while one of their replies reports. With no application left, no event loop
    // will run on the worker's thread again, and the worker is deleted at once.
    KVTHTTPSessionWorker *deleteNow = nullptr;
    {
        KVTHTTPWorkerRegistry &registry = networkThreadRegistry();
        std::lock_guard lock(registry.mutex);
        KVTHTTPSessionWorker *worker = std::exchange(m_worker->worker, nullptr);
        if (!worker)
            return; // already released, or gone with the application
        if (!QCoreApplication::instance() && worker->thread() == QThread::currentThread()) {
            deleteNow = worker;
        } else {
            // Under the lock: the application's teardown may be deleting the released workers.
            if (m_worker->onNetworkThread)
                registry.released.push_back(worker);
            worker->deleteLater();
        }
    }
    delete deleteNow;
}

bool KVTHTTPSession::allowsInvalidCertificates() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.allowInvalidCertificates;
}

bool KVTHTTPSession::isReleased() const
{
    std::lock_guard lock(m_mutex);
    return m_released;
}

QUrl KVTHTTPSession::baseURL() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.baseURL;
}

double KVTHTTPSession::timeoutInterval() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.timeoutInterval;
}

HTTPHeaders KVTHTTPSession::defaultHeaders() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.defaultHeaders;
}

void KVTHTTPSession::setHeaderProvider(HeaderProvider provider)
{
    std::lock_guard lock(m_mutex);
    m_headerProvider = std::move(provider);
}

int KVTHTTPSession::maximumConnectionsPerHost() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.maximumConnectionsPerHost;
}

void KVTHTTPSession::setMaximumConnectionsPerHost(int limit)
{
    {
        std::lock_guard lock(m_mutex);
        m_configuration.maximumConnectionsPerHost = std::max(1, limit);
    }
    onSessionThread([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->pump();
    });
}

QByteArray KVTHTTPSession::queryString(const QJsonObject &parameters)
{
    QList<QByteArray> pairs;
    QStringList keys = parameters.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : keys)
        appendPairs(pairs, key, parameters.value(key));
    return pairs.join('&');
}

QUrl KVTHTTPSession::urlForPath(const QString &path) const
{
    const QUrl base = baseURL();
    const QUrl relative(path);
    if (relative.isRelative() && path.startsWith(QLatin1Char('/'))) {
        // The base may carry a path of its own; keep it in front of the request's path.
        QString text = base.toString(QUrl::StripTrailingSlash) + path;
        return QUrl(text);
    }
    return base.resolved(relative);
}

QNetworkRequest KVTHTTPSession::requestWithDefaults(const QUrl &url) const
{
    QNetworkRequest request(url);
    std::lock_guard lock(m_mutex);
    for (const auto &[name, value] : m_configuration.defaultHeaders)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(m_configuration.timeoutInterval * 1000.0));
#ifndef QT_NO_SSL
    if (m_configuration.allowInvalidCertificates) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(ssl);
    }
#endif
    return request;
}

HTTPHeaders KVTHTTPSession::requestHeaders() const
{
    HTTPHeaders headers;
    HeaderProvider provider;
    {
        std::lock_guard lock(m_mutex);
        headers = m_configuration.defaultHeaders;
        provider = m_headerProvider;
    }
    if (provider)
        headers.append(provider());
    return headers;
}

void KVTHTTPSession::applyPerRequest(QNetworkRequest &request, const KVTHTTPRequestOptions &options) const
{
    HeaderProvider provider;
    {
        std::lock_guard lock(m_mutex);
        provider = m_headerProvider;
    }
    if (provider) {
        for (const auto &[name, value] : provider())
            request.setRawHeader(name, value);
    }
    if (options.timeoutInterval)
        request.setTransferTimeout(int(*options.timeoutInterval * 1000.0));
}

namespace {

// A 2xx answer's body as dataTask() hands it on.
std::pair<QJsonValue, std::optional<ferrow::Error>> decodedAnswer(const KVTHTTPTask &task, const QByteArray &bytes, bool fragments)
{
    if (bytes.trimmed().isEmpty())
        return {QJsonValue(), std::nullopt};
    auto decoded = KVTJSON::parse(bytes, fragments);
    if (!decoded)
        return {QJsonValue(), KVTHTTPError::decodingError(task.statusCode(), bytes, task.url())};
    return {std::move(*decoded), std::nullopt};
}

// The completion of a request whose body a status outside 2xx turns into the status error.
KVTHTTPSession::BytesCompletion withStatusError(KVTHTTPSession::BytesCompletion completion)
{
    return [completion = std::move(completion)](const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &bytes,
                                                const std::optional<Error> &transportError) {
        if (transportError) {
            completion(task, QByteArray(), transportError);
            return;
        }
        const int status = task->statusCode();
        if (status < 200 || status > 299) {
            completion(task, QByteArray(), KVTHTTPError::statusError(status, bytes, task->url()));
            return;
        }
        completion(task, bytes, std::nullopt);
    };
}

} // namespace

std::pair<QJsonValue, std::optional<ferrow::Error>> KVTHTTPSession::decodedBody(const KVTHTTPTask &task, const QByteArray &bytes) const
{
    bool fragments = false;
    {
        std::lock_guard lock(m_mutex);
        fragments = m_configuration.acceptsJSONFragments;
    }
    return decodedAnswer(task, bytes, fragments);
}

KVTHTTPSession::RawCompletion KVTHTTPSession::decoder(DataCompletion completion) const
{
    bool fragments = false;
    {
        std::lock_guard lock(m_mutex);
        fragments = m_configuration.acceptsJSONFragments;
    }
    return [completion, fragments](const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &bytes,
                                               const std::optional<Error> &transportError) {
        if (transportError) {
            completion(task, QJsonValue(), transportError);
            return;
        }
        const int status = task->statusCode();
        if (status < 200 || status > 299) {
            completion(task, QJsonValue(), KVTHTTPError::statusError(status, bytes, task->url()));
            return;
        }
        const auto [value, error] = decodedAnswer(*task, bytes, fragments);
        completion(task, value, error);
    };
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::dataTask(const QByteArray &method, const QString &path,
                                                      const std::optional<QJsonObject> &parameters,
                                                      const KVTHTTPRequestOptions &options, DataCompletion completion)
{
    return makeDataTask(method, path, parameters, options, decoder(std::move(completion)));
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::textTask(const QByteArray &method, const QString &path,
                                                      const std::optional<QJsonObject> &parameters,
                                                      const KVTHTTPRequestOptions &options, BytesCompletion completion)
{
    return makeDataTask(method, path, parameters, options, withStatusError(std::move(completion)));
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::bytesTask(const QString &path, const std::optional<QJsonObject> &parameters,
                                                       const KVTHTTPRequestOptions &options, BytesCompletion completion)
{
    return makeDataTask("GET", path, parameters, options, withStatusError(std::move(completion)));
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::makeDataTask(const QByteArray &method, const QString &path,
                                                          const std::optional<QJsonObject> &parameters,
                                                          const KVTHTTPRequestOptions &options, RawCompletion completion)
{
    QUrl url = urlForPath(path);
    QByteArray body;
    const bool parametersInQuery = method == "GET" || method == "DELETE" || method == "HEAD";
    if (parameters) {
        if (parametersInQuery) {
            const QByteArray query = queryString(*parameters);
            if (!query.isEmpty()) {
                QByteArray text = url.toEncoded();
                text += (url.hasQuery() ? '&' : '?') + query;
                url = QUrl::fromEncoded(text);
            }
        } else {
            body = KVTJSON::serialize(*parameters);
        }
    }

    auto task = std::shared_ptr<KVTHTTPTask>(new KVTHTTPTask);
    task->m_kind = KVTHTTPTask::Kind::Data;
    task->m_method = method;
    task->m_url = url;
    task->m_request = requestWithDefaults(url);
    task->m_ignoreSslErrors = allowsInvalidCertificates();
    applyPerRequest(task->m_request, options);
    task->m_body = body;
    task->m_options = options;
    task->m_complete = std::move(completion);
    return enqueue(task);
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::formPost(const QString &path, const QList<QPair<QString, QString>> &fields,
                                                      const KVTHTTPRequestOptions &options, DataCompletion completion)
{
    auto task = std::shared_ptr<KVTHTTPTask>(new KVTHTTPTask);
    task->m_kind = KVTHTTPTask::Kind::Form;
    task->m_method = "POST";
    task->m_url = urlForPath(path);
    task->m_request = requestWithDefaults(task->m_url);
    // The form's own content type (with its boundary) replaces the session's JSON one.
    task->m_request.setRawHeader("content-type", QByteArray());
    task->m_request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    task->m_ignoreSslErrors = allowsInvalidCertificates();
    applyPerRequest(task->m_request, options);
    task->m_formFields = fields;
    task->m_options = options;
    task->m_complete = decoder(std::move(completion));
    return enqueue(task);
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::downloadTask(const QNetworkRequest &request, const QString &filePath,
                                                          const KVTHTTPRequestOptions &options,
                                                          DownloadCompletion completion)
{
    auto task = std::shared_ptr<KVTHTTPTask>(new KVTHTTPTask);
    task->m_kind = KVTHTTPTask::Kind::Download;
    task->m_method = "GET";
    task->m_url = request.url();
    task->m_request = request;
#ifndef QT_NO_SSL
    // Only a request that carries a TLS configuration of its own can have one that accepts any
    // certificate; reading it otherwise sets up the TLS backend for a plain request.
    if (request.url().scheme() == QLatin1String("https"))
        task->m_ignoreSslErrors = request.sslConfiguration().peerVerifyMode() == QSslSocket::VerifyNone;
#endif
    if (options.timeoutInterval)
        task->m_request.setTransferTimeout(int(*options.timeoutInterval * 1000.0));
    task->m_downloadPath = filePath;
    task->m_options = options;
    task->m_complete = [completion](const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &,
                                    const std::optional<Error> &error) { completion(task, error); };
    return enqueue(task);
}

void KVTHTTPSession::sendGenerally(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &method, const QByteArray &body)
{
    bool carried = false;
    {
        // From now on the network thread has the task (its cancellation goes there too).
        std::lock_guard lock(task->m_mutex);
        carried = std::exchange(task->m_home, nullptr) != nullptr;
    }
    if (!carried) {
        startGeneral(task, method, body);
        return;
    }
    onSessionThread([weak = weak_from_this(), task, method, body] {
        if (const auto self = weak.lock())
            self->startGeneral(task, method, body);
    });
}

void KVTHTTPSession::startGeneral(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &method, const QByteArray &body)
{
    KVTHTTPSessionWorker *worker = this->worker();
    if (!worker)
        return; // released meanwhile: its tasks are abandoned
    // The manager sends a header as it is given: one holding a line break would add headers of
    // its own (the pool refuses them the same way).
    const QList<QByteArray> names = task->m_request.rawHeaderList();
    if (std::any_of(names.begin(), names.end(), [&task](const QByteArray &name) {
            return breaksHeaderLine(name) || breaksHeaderLine(task->m_request.rawHeader(name));
        })) {
        finish(task, QByteArray(), KVTHTTPError::headerLineBreakError(task->url()));
        return;
    }
    QNetworkAccessManager *manager = worker->manager();
    QNetworkReply *reply = nullptr;
    task->m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    switch (task->m_kind) {
    case KVTHTTPTask::Kind::Data:
        reply = manager->sendCustomRequest(task->m_request, method, body);
        break;
    case KVTHTTPTask::Kind::Form: {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : task->m_formFields) {
            QHttpPart part;
            part.setRawHeader("Content-Disposition", "form-data; name=\"" + formDataName(name) + '"');
            part.setBody(value.toUtf8());
            multiPart->append(part);
        }
        reply = manager->post(task->m_request, multiPart);
        multiPart->setParent(reply);
        break;
    }
    case KVTHTTPTask::Kind::Download: {
        auto *file = new QFile(task->m_downloadPath);
        std::optional<QString> failure;
        {
            // Under the task's lock: a release of the session on another thread either comes
            // first (nothing is created) or removes the file it finds.
            std::lock_guard lock(task->m_mutex);
            if (task->m_finished) {
                delete file;
                return;
            }
            if (file->open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                task->m_downloadFileCreated = true;
            else
                failure = file->errorString();
        }
        if (failure) {
            delete file;
            QVariantMap info{{Error::LocalizedDescriptionKey, QStringLiteral("The file could not be created.")},
                             {Error::LocalizedFailureReasonKey, *failure}};
            finish(task, QByteArray(), Error(Error::NetworkDomain, Error::CannotCreateFile, info));
            return;
        }
        reply = manager->get(task->m_request);
        file->setParent(reply);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file] {
            if (file->isOpen() && !writeDownloadChunk(file, reply->readAll()))
                reply->abort(); // the end of the reply reports the failed write
        });
        break;
    }
    }
#ifndef QT_NO_SSL
    if (task->m_ignoreSslErrors)
        reply->ignoreSslErrors();
#endif
    // Every redirect waits for this check (the request's policy is UserVerifiedRedirectPolicy):
    // the request's headers would go along to wherever the server points.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, weakTask = std::weak_ptr<KVTHTTPTask>(task)](const QUrl &target) {
        const auto task = weakTask.lock();
        if (!task)
            return;
        // Every hop is judged against the request's own URL (the reply's is already the target's
        // here), so a chain of redirects never leaves the origin either.
        const QUrl resolved = task->url().resolved(target);
        if (isSameOrigin(task->url(), resolved)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        {
            std::lock_guard lock(task->m_mutex);
            task->m_refusedRedirect = resolved;
        }
        reply->abort();
    });

    bool cancelledMeanwhile = false;
    {
        std::lock_guard lock(task->m_mutex);
        task->m_reply = reply;
        cancelledMeanwhile = task->m_cancelled;
    }
    QObject::connect(reply, &QNetworkReply::finished, worker,
                     [weak = weak_from_this(), weakTask = std::weak_ptr<KVTHTTPTask>(task)] {
                         const auto self = weak.lock();
                         const auto task = weakTask.lock();
                         if (self && task)
                             self->replyFinished(task);
                     });
    if (cancelledMeanwhile)
        reply->abort();
}

bool KVTHTTPSession::startKept(const std::shared_ptr<KVTHTTPTask> &task, const QUrl &url, const QByteArray &method,
                               const QByteArray &body)
{
    KVTHTTPConnectionPool *pool = nullptr;
    {
        std::lock_guard lock(task->m_mutex);
        pool = task->m_home;
    }
    if (!pool) {
        KVTHTTPSessionWorker *worker = this->worker();
        if (!worker)
            return false;
        pool = worker->pool(maximumConnectionsPerHost());
    }
    KVTHTTPConnectionPool::Request request;
    request.method = method;
    request.url = url;
    request.body = body;
    const QList<QByteArray> names = task->m_request.rawHeaderList();
    request.headers.reserve(names.size());
    for (const QByteArray &name : names)
        request.headers.append({name, task->m_request.rawHeader(name)});
    request.timeoutMilliseconds = task->m_request.transferTimeout();
    request.ignoreSslErrors = task->m_ignoreSslErrors;
    KVTHTTPExchange *exchange = pool->send(std::move(request), [weak = weak_from_this(), weakTask = std::weak_ptr<KVTHTTPTask>(task),
                                                                url, method, body](const KVTHTTPConnectionPool::Answer &answer) {
                                        const auto self = weak.lock();
                                        const auto task = weakTask.lock();
                                        if (self && task)
                                            self->keptFinished(task, url, method, body, answer);
                                    });
    if (!exchange)
        return false;
    bool cancelledMeanwhile = false;
    {
        std::lock_guard lock(task->m_mutex);
        task->m_exchange = exchange;
        cancelledMeanwhile = task->m_cancelled;
        if (cancelledMeanwhile)
            task->m_exchange = nullptr;
    }
    if (cancelledMeanwhile) {
        pool->abort(exchange);
        finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
    } else {
        pool->flush(exchange);
    }
    return true;
}

void KVTHTTPSession::keptFinished(const std::shared_ptr<KVTHTTPTask> &task, const QUrl &url, const QByteArray &method,
                                  const QByteArray &body, const KVTHTTPConnectionPool::Answer &answer)
{
    bool cancelled = false;
    {
        std::lock_guard lock(task->m_mutex);
        task->m_exchange = nullptr;
        cancelled = task->m_cancelled;
    }
    const int status = answer.status;
    const std::optional<QByteArray> location = answer.header("location");
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
    if (answer.error == QNetworkReply::NoError && redirect && location && !cancelled) {
        // The same check as every redirect of the session: the request's headers would go along
        // to wherever the server points, so only its own origin is followed.
        const QUrl target = url.resolved(QUrl::fromEncoded(location->trimmed()));
        std::optional<Error> error;
        if (!isSameOrigin(task->url(), target))
            error = KVTHTTPError::redirectError(status, target, task->url());
        else if (++task->m_redirects > MaximumRedirects)
            error = KVTHTTPError::transportError(QNetworkReply::TooManyRedirectsError, QString(), task->url(), false);
        if (error) {
            {
                std::lock_guard lock(task->m_mutex);
                task->m_statusCode = status;
            }
            finish(task, QByteArray(), error);
            return;
        }
        // As the network manager does: a 303 is answered with a GET (a HEAD stays one), a 301
        // or 302 of a POST too; the others repeat the request.
        const bool seeOther = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
        const QByteArray nextMethod = seeOther ? QByteArray("GET") : method;
        const QByteArray nextBody = seeOther ? QByteArray() : body;
        if (!startKept(task, target, nextMethod, nextBody)) {
            task->m_request.setUrl(target);
            sendGenerally(task, nextMethod, nextBody);
        }
        return;
    }
    std::optional<Error> error;
    if (answer.oversized) {
        error = KVTHTTPError::oversizedAnswerError(answer.errorString, task->url());
    } else if (answer.error == QNetworkReply::ProtocolInvalidOperationError) {
        error = KVTHTTPError::headerLineBreakError(task->url());
    } else if (answer.error != QNetworkReply::NoError || status == 0) {
        error = KVTHTTPError::transportError(answer.error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : answer.error,
                                             answer.errorString, task->url(), cancelled);
    }
    {
        std::lock_guard lock(task->m_mutex);
        task->m_statusCode = status;
    }
    finish(task, answer.body, error);
}

void KVTHTTPSession::replyFinished(const std::shared_ptr<KVTHTTPTask> &task)
{
    QNetworkReply *reply = nullptr;
    bool cancelled = false;
    std::optional<QUrl> refusedRedirect;
    {
        std::lock_guard lock(task->m_mutex);
        reply = task->m_reply;
        task->m_reply = nullptr;
        cancelled = task->m_cancelled;
        refusedRedirect = task->m_refusedRedirect;
    }
    if (!reply)
        return;
    reply->disconnect(worker());
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError code = reply->error();
    QByteArray body;
    std::optional<QString> writeFailure;
    if (task->m_kind == KVTHTTPTask::Kind::Download) {
        if (auto *file = reply->findChild<QFile *>()) {
            if (file->isOpen()) {
                const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
                if (writeDownloadChunk(file, rest) && !file->flush())
                    file->setProperty(WriteFailureProperty, file->errorString());
                file->close();
                const QVariant failure = file->property(WriteFailureProperty);
                if (failure.isValid())
                    writeFailure = failure.toString();
            }
        }
    } else if (reply->isOpen()) {
        // An aborted reply is closed already: there is nothing to read.
        body = reply->readAll();
    }

    std::optional<Error> error;
    if (refusedRedirect && !cancelled) {
        error = KVTHTTPError::redirectError(status, *refusedRedirect, task->url());
    } else if (writeFailure && !cancelled) {
        // A short file is no download: a full disk must not pass for the whole body.
        error = Error(Error::NetworkDomain, Error::CannotWriteToFile,
                      {{Error::LocalizedDescriptionKey, QStringLiteral("The file could not be written.")},
                       {Error::LocalizedFailureReasonKey, *writeFailure}});
    } else if (code == QNetworkReply::OperationCanceledError && cancelled) {
        error = KVTHTTPError::cancellationError(task->url());
    } else if (isTransportFailure(code) || status == 0) {
        error = KVTHTTPError::transportError(code == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : code,
                                             reply->errorString(), task->url(), cancelled);
    }
    {
        std::lock_guard lock(task->m_mutex);
        task->m_statusCode = status;
    }
    finish(task, body, error);
}

// A task's life in its session: queued, started within the connection limit per host on the
// thread that carries it, cancelled, finished and handed to its completion queue.

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::enqueue(std::shared_ptr<KVTHTTPTask> task)
{
    task->m_session = weak_from_this();
    task->m_hostKey = hostKey(task->m_url);
    // Replies are read on the network thread; a completion without a queue of its own still
    // runs on the main thread, where it always ran.
    if (!task->m_options.completionQueue && m_worker->onNetworkThread)
        task->m_options.completionQueue = [](std::function<void()> fn) { ferrow::dispatchMain(std::move(fn)); };
    // A thread that carries its own requests sends this one on its own connections.
    if (task->m_kind == KVTHTTPTask::Kind::Data)
        task->m_home = localPool(true);
    const bool carried = task->m_home != nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
    }
    // A request made on the network thread itself (from a completion that runs there, to send
    // the next request as soon as an answer is in) starts there and then: there is nothing to
    // hand over, and the queue would only hold it up behind whatever else the thread has to do.
    // So does one that its own thread carries.
    if (carried || isOnNetworkThread()) {
        pump();
        return task;
    }
    // Queued work holds the session weakly: releasing the session never waits for its thread's
    // event loop, and dropping queued work never releases a session.
    onSessionThread([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->pump();
    });
    return task;
}

std::vector<std::shared_ptr<KVTHTTPTask>> KVTHTTPSession::tasks() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<KVTHTTPTask>> result;
    for (const auto &task : m_tasks) {
        std::lock_guard taskLock(task->m_mutex);
        if (!task->m_finished && !task->m_cancelled)
            result.push_back(task);
    }
    return result;
}

void KVTHTTPSession::cancelAllTasks()
{
    for (const auto &task : tasks())
        cancel(task);
}

void KVTHTTPSession::cancel(const std::shared_ptr<KVTHTTPTask> &task)
{
    {
        std::lock_guard lock(task->m_mutex);
        if (task->m_finished || task->m_cancelled)
            return;
        task->m_cancelled = true;
    }
    // Always later, on the thread that carries the task: a cancel from inside a completion must
    // not run the cancelled task's completion in the middle of the caller's code.
    onTaskThread(task, [weak = weak_from_this(), task] {
        const std::shared_ptr<KVTHTTPSession> self = weak.lock();
        if (!self || self->isReleased()) {
            // Released since: nothing runs the task any more, but its cancellation is owed.
            std::optional<Error> error = KVTHTTPError::cancellationError(task->url());
            if (task->markFinished(error))
                KVTHTTPTask::deliver(task, QByteArray(), error);
            return;
        }
        bool started = false;
        QNetworkReply *reply = nullptr;
        KVTHTTPExchange *exchange = nullptr;
        KVTHTTPConnectionPool *home = nullptr;
        {
            std::lock_guard lock(task->m_mutex);
            if (task->m_finished)
                return;
            started = task->m_started;
            reply = task->m_reply;
            exchange = std::exchange(task->m_exchange, nullptr);
            home = task->m_home;
        }
        if (exchange) {
            if (home)
                home->abort(exchange);
            else if (KVTHTTPSessionWorker *worker = self->worker(); worker && worker->existingPool())
                worker->existingPool()->abort(exchange);
            self->finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
        } else if (!started) {
            self->finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
        } else if (reply) {
            reply->abort();
        }
    });
}

void KVTHTTPSession::pump()
{
    // Tasks start on the thread that carries them: the session's, or the one that made them
    // when it carries its own; the others are woken for theirs.
    KVTHTTPConnectionPool *here = localPool(false);
    const bool sessionThread = !m_worker->onNetworkThread || isOnNetworkThread();
    std::vector<std::shared_ptr<KVTHTTPTask>> toStart;
    std::set<KVTHTTPConnectionPool *> elsewhere;
    bool onNetwork = false;
    {
        std::lock_guard lock(m_mutex);
        const int limit = m_configuration.maximumConnectionsPerHost;
        for (const auto &task : m_tasks) {
            std::lock_guard taskLock(task->m_mutex);
            if (task->m_started || task->m_finished || task->m_cancelled)
                continue;
            int &running = m_running[task->m_hostKey];
            if (running >= limit)
                continue;
            if (task->m_home ? task->m_home != here : !sessionThread) {
                if (task->m_home)
                    elsewhere.insert(task->m_home);
                else
                    onNetwork = true;
                continue;
            }
            ++running;
            task->m_started = true;
            toStart.push_back(task);
        }
    }
    for (const auto &task : toStart)
        start(task);
    const auto pumpThere = [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->pump();
    };
    if (onNetwork)
        onSessionThread(pumpThere);
    for (KVTHTTPConnectionPool *home : elsewhere)
        onPoolThread(home, pumpThere);
}

void KVTHTTPSession::start(const std::shared_ptr<KVTHTTPTask> &task)
{
    KVTHTTPSessionWorker *worker = this->worker();
    if (!worker)
        return; // released meanwhile: its tasks are abandoned
    if (task->m_kind == KVTHTTPTask::Kind::Data && startKept(task, task->m_url, task->m_method, task->m_body))
        return;
    sendGenerally(task, task->m_method, task->m_body);
}

void KVTHTTPSession::finish(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body,
                            std::optional<Error> error)
{
    bool wasStarted = false;
    if (!task->markFinished(error, &wasStarted))
        return;
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_tasks, task);
        if (wasStarted)
            --m_running[task->m_hostKey];
    }
    pump();
    KVTHTTPTask::deliver(task, body, error);
}

} // namespace kvt
