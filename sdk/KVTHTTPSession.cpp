#include "KVTHTTPSession.h"

#include "KVTHTTPError.h"
#include "KVTJSON.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <algorithm>

namespace kvt {

using ferrow::Error;

// Owns the QNetworkAccessManager on the session's thread.
class KVTHTTPSessionWorker : public QObject
{
public:
    QNetworkAccessManager *manager()
    {
        if (!m_manager)
            m_manager = new QNetworkAccessManager(this);
        return m_manager;
    }

private:
    QNetworkAccessManager *m_manager = nullptr;
};

namespace {

QThread *sessionThread()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        return app->thread();
    return QThread::currentThread();
}

QString hostKey(const QUrl &url)
{
    return url.scheme() + QLatin1Char(':') + url.host() + QLatin1Char(':') + QString::number(url.port(-1));
}

QByteArray escaped(const QString &text)
{
    return QUrl::toPercentEncoding(text, QByteArray(), QByteArray());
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

// Connection errors of QNetworkReply (below 100 and the proxy's below 200) mean no usable
// response came; the other codes are Qt's reading of an HTTP status we judge ourselves.
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    return code != QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied;
}

} // namespace

int KVTHTTPTask::statusCode() const
{
    std::lock_guard lock(m_mutex);
    return m_statusCode;
}

bool KVTHTTPTask::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void KVTHTTPTask::cancel()
{
    std::shared_ptr<KVTHTTPSession> session = m_session.lock();
    if (!session)
        return;
    // Find our own shared pointer in the session's list.
    std::shared_ptr<KVTHTTPTask> self;
    {
        std::lock_guard lock(session->m_mutex);
        for (const auto &task : session->m_tasks) {
            if (task.get() == this)
                self = task;
        }
    }
    if (self)
        session->cancel(self);
}

std::shared_ptr<KVTHTTPSession> KVTHTTPSession::create(Configuration configuration)
{
    return std::shared_ptr<KVTHTTPSession>(new KVTHTTPSession(std::move(configuration)));
}

KVTHTTPSession::KVTHTTPSession(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_worker(new KVTHTTPSessionWorker)
{
    if (m_worker->thread() != sessionThread())
        m_worker->moveToThread(sessionThread());
    if (m_configuration.allowInvalidCertificates) {
        LOG_WARN(QStringLiteral("[KVTHTTPSession] TLS certificates of %1 are not verified (allow_invalid_ssl_certificate)")
                     .arg(m_configuration.baseURL.host()));
    }
}

KVTHTTPSession::~KVTHTTPSession()
{
    m_worker->deleteLater();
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
    auto self = shared_from_this();
    onSessionThread([self] { self->pump(); });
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
        if (bytes.trimmed().isEmpty()) {
            completion(task, QJsonValue(), std::nullopt);
            return;
        }
        const auto decoded = KVTJSON::parse(bytes, fragments);
        if (!decoded) {
            completion(task, QJsonValue(), KVTHTTPError::decodingError(status, bytes, task->url()));
            return;
        }
        completion(task, *decoded, std::nullopt);
    };
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::dataTask(const QByteArray &method, const QString &path,
                                                      const std::optional<QJsonObject> &parameters,
                                                      const KVTHTTPRequestOptions &options, DataCompletion completion)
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
    applyPerRequest(task->m_request, options);
    task->m_body = body;
    task->m_options = options;
    task->m_complete = decoder(std::move(completion));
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
    if (options.timeoutInterval)
        task->m_request.setTransferTimeout(int(*options.timeoutInterval * 1000.0));
    task->m_downloadPath = filePath;
    task->m_options = options;
    task->m_complete = [completion](const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &,
                                    const std::optional<Error> &error) { completion(task, error); };
    return enqueue(task);
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::enqueue(std::shared_ptr<KVTHTTPTask> task)
{
    task->m_session = weak_from_this();
    task->m_hostKey = hostKey(task->m_url);
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
    }
    auto self = shared_from_this();
    onSessionThread([self] { self->pump(); });
    return task;
}

void KVTHTTPSession::onSessionThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_worker, std::move(fn), Qt::QueuedConnection);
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
    // Always later, on the session's thread: a cancel from inside a completion must not run the
    // cancelled task's completion in the middle of the caller's code.
    auto self = shared_from_this();
    onSessionThread([self, task] {
        bool started = false;
        QNetworkReply *reply = nullptr;
        {
            std::lock_guard lock(task->m_mutex);
            if (task->m_finished)
                return;
            started = task->m_started;
            reply = task->m_reply;
        }
        if (!started)
            self->finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
        else if (reply)
            reply->abort();
    });
}

void KVTHTTPSession::pump()
{
    std::vector<std::shared_ptr<KVTHTTPTask>> toStart;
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
            ++running;
            task->m_started = true;
            toStart.push_back(task);
        }
    }
    for (const auto &task : toStart)
        start(task);
}

void KVTHTTPSession::start(const std::shared_ptr<KVTHTTPTask> &task)
{
    QNetworkAccessManager *manager = m_worker->manager();
    QNetworkReply *reply = nullptr;
    switch (task->m_kind) {
    case KVTHTTPTask::Kind::Data:
        reply = manager->sendCustomRequest(task->m_request, task->m_method, task->m_body);
        break;
    case KVTHTTPTask::Kind::Form: {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : task->m_formFields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            multiPart->append(part);
        }
        reply = manager->post(task->m_request, multiPart);
        multiPart->setParent(reply);
        break;
    }
    case KVTHTTPTask::Kind::Download: {
        auto *file = new QFile(task->m_downloadPath);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            const QString reason = file->errorString();
            delete file;
            QVariantMap info{{Error::LocalizedDescriptionKey, QStringLiteral("The file could not be created.")},
                             {Error::LocalizedFailureReasonKey, reason}};
            finish(task, QByteArray(), Error(Error::NetworkDomain, Error::CannotCreateFile, info));
            return;
        }
        reply = manager->get(task->m_request);
        file->setParent(reply);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file] {
            if (file->isOpen())
                file->write(reply->readAll());
        });
        break;
    }
    }
#ifndef QT_NO_SSL
    const bool ignoreSslErrors = task->m_request.sslConfiguration().peerVerifyMode() == QSslSocket::VerifyNone;
    if (ignoreSslErrors)
        reply->ignoreSslErrors();
#endif

    bool cancelledMeanwhile = false;
    {
        std::lock_guard lock(task->m_mutex);
        task->m_reply = reply;
        cancelledMeanwhile = task->m_cancelled;
    }
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::finished, m_worker, [self, task] { self->replyFinished(task); });
    if (cancelledMeanwhile)
        reply->abort();
}

void KVTHTTPSession::replyFinished(const std::shared_ptr<KVTHTTPTask> &task)
{
    QNetworkReply *reply = nullptr;
    bool cancelled = false;
    {
        std::lock_guard lock(task->m_mutex);
        reply = task->m_reply;
        task->m_reply = nullptr;
        cancelled = task->m_cancelled;
    }
    if (!reply)
        return;
    reply->disconnect(m_worker);
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError code = reply->error();
    QByteArray body;
    if (task->m_kind == KVTHTTPTask::Kind::Download) {
        if (auto *file = reply->findChild<QFile *>()) {
            if (file->isOpen()) {
                file->write(reply->readAll());
                file->close();
            }
        }
    } else {
        body = reply->readAll();
    }

    std::optional<Error> error;
    if (code == QNetworkReply::OperationCanceledError && cancelled) {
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

void KVTHTTPSession::finish(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body,
                            std::optional<Error> error)
{
    bool wasStarted = false;
    {
        std::lock_guard lock(task->m_mutex);
        if (task->m_finished)
            return;
        task->m_finished = true;
        wasStarted = task->m_started;
        // A cancelled task ends as cancelled even when its answer was already on its way.
        if (task->m_cancelled && !(error && error->isCancellation()))
            error = KVTHTTPError::cancellationError(task->m_url);
    }
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_tasks, task);
        if (wasStarted)
            --m_running[task->m_hostKey];
    }
    pump();

    auto complete = [task, body, error] {
        if (task->m_complete)
            task->m_complete(task, body, error);
    };
    if (task->m_options.completionQueue)
        task->m_options.completionQueue(std::move(complete));
    else
        complete();
}

} // namespace kvt
