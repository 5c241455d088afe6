/*
 * Runs the push channel from connection to effect. configure() must come first, as it creates the
 * connection that subscribe() needs; subscribe() then binds the handlers to the channel. When the
 * connection wants a channel authorized, authorize() posts the builder's request and hands the
 * result back through a completion. An arriving event passes receivedData(), is decoded, and ends
 * as a desktop notice or as an in-process notification plus a store action. The delegate methods
 * for state and subscription changes only log. Callbacks hold the client through QPointer or a Qt
 * context object, so they do nothing once it is gone.
 */
#include "pusher/PusherClient.h"

#include "pusher/PusherItemMailEvent.h"

#include "support/UserNotificationSender.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "support/AppNotification.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

FERROW_LOG_TAG("PusherClient");

namespace ferrow {

namespace {

// An authorization answer is a small JSON object; anything much larger is not one.
constexpr qint64 MaximumAuthorizationAnswer = 64 * 1024;

// Reduces Qt's many reply errors to three codes. A cancelled reply counts as timed out, because Qt
// can report an expired transfer timeout as a cancellation; an answer aborted for its size gets
// the same code. Whatever is neither that nor a failed TLS handshake becomes CannotConnectToHost,
// with Qt's own text as the description.
Error networkError(QNetworkReply *reply)
{
    const int code = reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError
        ? Error::TimedOut
        : reply->error() == QNetworkReply::SslHandshakeFailedError ? Error::SecureConnectionFailed
                                                                     : Error::CannotConnectToHost;
    return Error(Error::NetworkDomain, code, {{Error::LocalizedDescriptionKey, reply->errorString()}});
}

QString optionalDescription(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("nil");
}

} // namespace

const QString PusherClient::ItemMailEvent = QStringLiteral("item_mail");
const QString PusherClient::VortaEnableDownloadEvent = QStringLiteral("vorta/enable_download");
const QString PusherClient::VortaFinishUploadingEvent = QStringLiteral("vorta/finish_uploading");

PusherClient::PusherClient(UserNotificationSender *notifications, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_notifications(notifications)
    , m_clock(std::move(clock))
    , m_network(new QNetworkAccessManager(this))
{
}

PusherClient::~PusherClient()
{
    if (m_pusher) {
        // The delegate goes first, so that a state change during disconnect() cannot call back
        // into an object that is being destroyed.
        m_pusher->setDelegate(nullptr);
        m_pusher->disconnect();
    }
}

QString PusherClient::channelName(const QString &env, qint64 accountID, const QString &login)
{
    // Env "dev", account 42 and login "anna" give "private-account-dev-42-anna". The "private-"
    // prefix is what makes PusherChannel::isPrivate() true for it.
    return QStringLiteral("private-account-") + env + QLatin1Char('-') + QString::number(accountID) + QLatin1Char('-') + login;
}

void PusherClient::configure(const QString &appKey, std::shared_ptr<const PusherAuthRequestBuilder> authRequestBuilder,
                             std::shared_ptr<PusherAppStore> appStore)
{
    m_appKey = appKey;
    m_authRequestBuilder = std::move(authRequestBuilder);
    m_appStore = std::move(appStore);

    PusherConnection::Options options;
    // The host settings are copied into the options here, so a later setHostSettings() does not
    // touch a connection already made.
    options.host = m_hostSettings.host();
    options.port = m_hostSettings.port();
    options.useTLS = m_hostSettings.useTLS();
    options.clientVersion = QStringLiteral(FERROW_VERSION);
    // Runs after the defaults are filled in, so the adjuster can override each of them.
    if (m_adjustOptions)
        m_adjustOptions(options);

    // The replaced connection is closed, so that no second socket stays open for the user.
    if (m_pusher) {
        // Detached before it is closed, so the old connection's last state changes are not
        // reported as those of the new one.
        m_pusher->setDelegate(nullptr);
        m_pusher->disconnect();
    }
    // The connection keeps this callback, so it holds the client weakly. If the client is gone,
    // the completion is not called.
    QPointer<PusherClient> self(this);
    m_pusher = std::make_unique<PusherConnection>(
        appKey, options,
        [self](const QString &socketID, const QString &channelName, PusherConnection::AuthorizationCompletion completion) {
            if (self)
                self->authorize(socketID, channelName, std::move(completion));
        },
        m_clock);
    // Set before connect(), so that the delegate hears of the first state change too.
    m_pusher->setDelegate(this);
    m_pusher->connect();
}

void PusherClient::subscribe(const QString &channelName)
{
    // Before the first configure() there is no connection, and the call leaves no trace: the name
    // is not remembered for later.
    if (!m_pusher)
        return;
    if (m_currentChannelName == channelName)
        return;
    // The old channel has to be left before the name is overwritten, as this member is the only
    // record here of which one it was.
    if (m_currentChannelName)
        m_pusher->unsubscribe(*m_currentChannelName);
    m_currentChannelName = channelName;
    bindEvents(*m_pusher->subscribe(channelName));
}

void PusherClient::unsubscribe()
{
    // Without a current channel nothing happens at all, so a connection that never subscribed
    // stays open.
    if (!m_currentChannelName)
        return;
    if (m_pusher) {
        // Leaves the channel while the connection is still up, then closes it. The closed
        // connection object is kept until configure() or the destructor replaces or frees it.
        m_pusher->unsubscribe(*m_currentChannelName);
        m_pusher->disconnect();
    }
    m_currentChannelName.reset();
}

void PusherClient::bindEvents(PusherChannel &channel)
{
    QPointer<PusherClient> self(this);
    // Makes a channel callback out of a member function. The channel belongs to the connection's
    // side and knows nothing of the client's lifetime, so each callback checks the weak pointer
    // before the call.
    const auto handler = [self](void (PusherClient::*method)(const std::optional<QJsonValue> &)) {
        return [self, method](const std::optional<QJsonValue> &data) {
            if (self)
                (self.data()->*method)(data);
        };
    };
    channel.bind(ItemMailEvent, handler(&PusherClient::configureItemMailEvent));
    channel.bind(VortaEnableDownloadEvent, handler(&PusherClient::configureVortaEnableDownloadEvent));
    channel.bind(VortaFinishUploadingEvent, handler(&PusherClient::configureVortaFinishUploadingEvent));
}

bool PusherClient::receivedData(const QString &eventName, const std::optional<QJsonValue> &data)
{
    TLOG_INFO(QStringLiteral("received: ") + eventName);
    // A JSON null is treated like missing data, so the handlers may dereference `data` once this
    // returns true.
    if (!data || data->isNull() || data->isUndefined()) {
        TLOG_WARN(QStringLiteral("nil data."));
        return false;
    }
    return true;
}

void PusherClient::configureItemMailEvent(const std::optional<QJsonValue> &data)
{
    if (!receivedData(ItemMailEvent, data))
        return;
    const QString prefix = QStringLiteral("[PusherClient] ") + ItemMailEvent;
    const auto event = PusherItemMailEvent::decode(*data);
    // An event that cannot be decoded is logged and dropped; no notice is shown for it.
    if (!event) {
        LOG_ERROR(prefix + QStringLiteral(": decode error: ") + event.error().description());
        return;
    }
    LOG_DEBUG(prefix + QStringLiteral(": decoded: ") + event->description());
    UserNotificationSender &sender = m_notifications ? *m_notifications : UserNotificationSender::shared();
    sender.deliver(event->userNotification());
}

void PusherClient::configureVortaEnableDownloadEvent(const std::optional<QJsonValue> &data)
{
    if (!receivedData(VortaEnableDownloadEvent, data))
        return;
    const QString prefix = QStringLiteral("[PusherClient] ") + VortaEnableDownloadEvent;
    const auto event = PusherVortaEnableDownloadEvent::decode(*data);
    if (!event) {
        LOG_ERROR(prefix + QStringLiteral(": decode error: ") + event.error().description());
        return;
    }
    LOG_DEBUG(prefix + QStringLiteral(": decoded: ") + event->description());
    LOG_INFO(prefix + QStringLiteral(": post local notification."));
    const Notification notification = event->notification();
    // The notification is captured by value, so the closure does not depend on `event`, which ends
    // with this method.
    dispatchMain([notification] { NotificationCenter::defaultCenter().post(notification); });
    // The store is optional: without one the in-process notification is still posted.
    if (m_appStore)
        m_appStore->receivedEnableDownloadingEvent(*event);
}

void PusherClient::configureVortaFinishUploadingEvent(const std::optional<QJsonValue> &data)
{
    if (!receivedData(VortaFinishUploadingEvent, data))
        return;
    const QString prefix = QStringLiteral("[PusherClient] ") + VortaFinishUploadingEvent;
    const auto event = PusherVortaFinishUploadingEvent::decode(*data);
    if (!event) {
        // Unlike the download event, a broken finish event also reaches the user, through the
        // store's failure alert, since the end of an upload cannot be reported otherwise.
        LOG_ERROR(prefix + QStringLiteral(": decode error: ") + event.error().description());
        if (m_appStore)
            m_appStore->showAlertDialogFailedUploading();
        return;
    }
    LOG_DEBUG(prefix + QStringLiteral(": decoded: ") + event->description());
    LOG_INFO(prefix + QStringLiteral(": post local notification."));
    // Taken out of the event beforehand, so that the closure owns its data.
    const QVariantMap userInfo = event->userInfo();
    dispatchMain([userInfo] {
        NotificationCenter::defaultCenter().post(AppNotification::vortaFinishUploading(), nullptr, userInfo);
    });
    if (m_appStore)
        m_appStore->receivedFinishUploadingEvent(*event);
}

void PusherClient::authorize(const QString &socketID, const QString &channelName,
                             PusherConnection::AuthorizationCompletion completion)
{
    // With no builder no request can be made. The completion still runs, with neither a token nor
    // an error, so the connection is not left waiting.
    if (!m_authRequestBuilder) {
        completion({});
        return;
    }
    const PusherAuthRequestBuilder::Request built = m_authRequestBuilder->requestFor(socketID, channelName);
    QNetworkReply *reply = m_network->post(built.request, built.body);
    if (m_authRequestBuilder->allowInvalidCertificates()) {
        const QString host = built.request.url().host();
        connect(reply, &QNetworkReply::sslErrors, reply, [reply, host](const QList<QSslError> &) {
            TLOG_WARN(QStringLiteral("accepting an invalid certificate of %1, as its host table entry allows").arg(host));
            reply->ignoreSslErrors();
        });
    }
    // Stops an oversized answer while it is still arriving: 65536 bytes pass, 65537 abort. The
    // abort makes the reply finish, so the handler below still runs and calls the completion.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > MaximumAuthorizationAnswer)
            reply->abort();
    });
    // With the client as context, an answer arriving after its destruction does not run this. Each
    // path through the handler calls the completion exactly once.
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        // Deferred, because the reply is still emitting its signal and is read below.
        reply->deleteLater();
        PusherConnection::Authorization authorization;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray body = reply->read(MaximumAuthorizationAnswer);
        // Filled in before the checks, so a refusal also hands over its status and body. No status
        // means that no HTTP answer came.
        if (status.isValid()) {
            authorization.response = PusherAuthorizationResponse{reply->url(), status.toInt()};
            authorization.data = body;
        }
        // Separates a broken transfer from a refusal. A 200 answer that was aborted has an error
        // and a status below 400, so it is a network error; Qt flags a 403 as an error too, but
        // that one goes on to the check below.
        if (!status.isValid() || (reply->error() != QNetworkReply::NoError && (status.toInt() < 400))) {
            authorization.error = networkError(reply);
            completion(authorization);
            return;
        }
        const int code = status.toInt();
        // A body that is not a JSON object yields an undefined value here, which fails the
        // isString() test.
        const QJsonValue auth = QJsonDocument::fromJson(body).object().value(QLatin1String("auth"));
        // Redirects are not followed, so a 302 arrives here without a reply error and is turned
        // down by its status. A 200 with a missing or empty "auth" is turned down as well.
        if (code < 200 || code > 299 || !auth.isString() || auth.toString().isEmpty()) {
            authorization.error = Error(Error::NetworkDomain, Error::BadServerResponse,
                                        {{Error::LocalizedDescriptionKey,
                                          QStringLiteral("The service did not authorize the channel.")}});
            completion(authorization);
            return;
        }
        authorization.auth = auth.toString();
        completion(authorization);
    });
}

void PusherClient::connectionStateDidChange(PusherConnectionState oldState, PusherConnectionState newState)
{
    TLOG_INFO(QStringLiteral("connectionStateDidChange(from:to:)"));
    TLOG_INFO(QStringLiteral("old: ") + PusherConnection::stateName(oldState) + QStringLiteral(" -> new ")
             + PusherConnection::stateName(newState));
}

void PusherClient::didSubscribe(const QString &channelName)
{
    TLOG_INFO(QStringLiteral("didSubscribe(toChannel:)"));
    TLOG_INFO(QStringLiteral("name: ") + channelName);
}

// The answer's body is left unnamed and out of the log; only the response and the error are
// written, "nil" standing for an absent one.
void PusherClient::didFailToSubscribe(const QString &channelName, const std::optional<PusherAuthorizationResponse> &response,
                                      const std::optional<QByteArray> &, const std::optional<Error> &error)
{
    TLOG_INFO(QStringLiteral("didFailToSubscribe(toChannel:response:data:error:)"));
    TLOG_INFO(QStringLiteral("name: ") + channelName + QStringLiteral(", response: ")
             + optionalDescription(response ? std::optional<QString>(response->description()) : std::nullopt)
             + QStringLiteral(", error: ")
             + optionalDescription(error ? std::optional<QString>(error->debugDescription()) : std::nullopt));
}

void PusherClient::didReceiveDebugMessage(const QString &)
{
}

} // namespace ferrow
