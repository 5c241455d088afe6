#include "MCSDirectItemMailOperation.h"

#include "DirectItemMailRequest.h"
#include "MultipartFormBody.h"

#include "application/AppInfo.h"
#include "application/UserNotificationSender.h"
#include "localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"
#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>

namespace ferrow {

kvt::KVTRestClient &DirectItemMailServices::client() const
{
    return restClient ? *restClient : kvt::KVTRestClient::sharedClient();
}

std::shared_ptr<MCSDirectItemMailOperation> MCSDirectItemMailOperation::create(MCSDirectItemMail directItemMail,
                                                                               DirectItemMailServices services)
{
    // A QObject of the main thread: whoever lets go last, it is deleted there.
    return std::shared_ptr<MCSDirectItemMailOperation>(
        new MCSDirectItemMailOperation(std::move(directItemMail), std::move(services)),
        [](MCSDirectItemMailOperation *operation) { operation->deleteLater(); });
}

MCSDirectItemMailOperation::MCSDirectItemMailOperation(MCSDirectItemMail directItemMail, DirectItemMailServices services)
    : m_directItemMail(std::move(directItemMail))
    , m_services(std::move(services))
{
    setName(QStringLiteral("DirectItemMailOperation"));
}

MCSDirectItemMailOperation::~MCSDirectItemMailOperation()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void MCSDirectItemMailOperation::setDelegate(QObject *object, MCSDirectItemMailOperationDelegate *delegate)
{
    m_delegateObject = object;
    m_delegate = delegate;
}

MCSDirectItemMailOperationDelegate *MCSDirectItemMailOperation::liveDelegate() const
{
    return m_delegateObject ? m_delegate : nullptr;
}

void MCSDirectItemMailOperation::main()
{
    // Everything from here on happens on the main thread, where the network objects live;
    // the queue keeps this slot until finish().
    auto self = std::static_pointer_cast<MCSDirectItemMailOperation>(shared_from_this());
    dispatchTo(this, [self] { self->begin(); });
}

void MCSDirectItemMailOperation::cancelled()
{
    auto self = std::static_pointer_cast<MCSDirectItemMailOperation>(weak_from_this().lock());
    if (!self)
        return;
    dispatchTo(this, [self] { self->stopCancelled(); });
}

void MCSDirectItemMailOperation::begin()
{
    if (auto *delegate = liveDelegate())
        delegate->directItemMailOperationWillStartOperation(*this);
    if (isCancelled()) {
        m_phase = Phase::Done;
        finish();
        return;
    }
    m_phase = Phase::WaitingForSession;
    setExecuting(true);
    setExpectedTotalBytes(-1);
    std::weak_ptr<MCSDirectItemMailOperation> weak = std::static_pointer_cast<MCSDirectItemMailOperation>(shared_from_this());
    m_services.client().httpSessionManagerWithSuccess(
        [weak](const std::shared_ptr<kvt::KVTHTTPSession> &session) {
            if (auto self = weak.lock())
                dispatchTo(self.get(), [self, session] { self->startUpload(session); });
        },
        [weak](const Error &error) {
            if (auto self = weak.lock())
                dispatchTo(self.get(), [self, error] { self->sessionFailed(error); });
        });
}

void MCSDirectItemMailOperation::sessionFailed(const Error &error)
{
    if (m_phase != Phase::WaitingForSession)
        return;
    LOG_ERROR(QStringLiteral("[DirectItemMailOperation] ERROR: Refresh Access Token: ") + error.localizedDescription());
    end(error, std::nullopt);
}

void MCSDirectItemMailOperation::startUpload(const std::shared_ptr<kvt::KVTHTTPSession> &session)
{
    // A cancel while the credential was renewed has ended the operation: nothing goes out.
    if (m_phase != Phase::WaitingForSession)
        return;
    kvt::KVTRestClient &client = m_services.client();
    const std::optional<kvt::KVTRestClientSettings> settings = client.settings();
    if (!session || !settings) {
        end(kvt::KVTRestClientSettings::requestParametersNotReadyError(), std::nullopt);
        return;
    }
    QString storageType;
    if (m_services.storageType)
        storageType = m_services.storageType();
    else if (const auto enterprise = MCSUsersManager::sharedManager()->currentEnterprise())
        storageType = enterprise->storageType();
    const QUrl url = DirectItemMailRequest::url(settings->APIBaseURL(), storageType);

    m_body = new MultipartFormBody(MultipartFormBody::makeBoundary(), this);
    for (const auto &[name, value] : DirectItemMailRequest::formFields(m_directItemMail.parametersForAPI()))
        m_body->appendField(name, value);
    for (const QUrl &fileURL : m_directItemMail.urls()) {
        const QString path = fileURL.toLocalFile();
        const QString fileName = fileURL.fileName();
        if (!fileURL.isLocalFile() || !QFileInfo::exists(path)) {
            LOG_ERROR(QStringLiteral("[DirectItemMailOperation] Error: Append data to form data |gone: ") + fileName);
            m_missingFileNames.append(fileName);
            continue;
        }
        QString reason;
        if (!m_body->appendFile(QStringLiteral("files[]"), path, {}, &reason)) {
            // Something else than a file stands under the name now: sending the rest would
            // not be what the user chose.
            end(Error(Error::NetworkDomain, Error::CannotDecodeContentData, {{Error::LocalizedDescriptionKey, reason}}),
                std::nullopt);
            return;
        }
        LOG_INFO(QStringLiteral("[DirectItemMailOperation] Resource File Size: %1").arg(QFileInfo(path).size()));
        m_sentFileNames.append(fileName);
    }
    if (m_body->fileCount() == 0) {
        end(Error(Error::NetworkDomain, Error::ResourceUnavailable,
                  {{Error::LocalizedDescriptionKey, L10n::directItemMailAlertNoFiles()}}),
            std::nullopt);
        return;
    }

    QNetworkRequest request(url);
    for (const auto &[name, value] : session->requestHeaders()) {
        // The form's own content type takes the place of the session's JSON one.
        if (name.compare("Content-Type", Qt::CaseInsensitive) != 0)
            request.setRawHeader(name, value);
    }
    request.setRawHeader("Content-Type", m_body->contentType());
    request.setRawHeader("Content-Length", QByteArray::number(m_body->size()));
    request.setRawHeader("Accept-Language", DirectItemMailRequest::acceptLanguage(
                                                m_services.languages.value_or(QLocale::system().uiLanguages())));
    request.setRawHeader("User-Agent", DirectItemMailRequest::userAgent());
    request.setTransferTimeout(int(std::chrono::milliseconds(TimeoutIntervalForRequest).count()));
    // The request carries the bearer: it goes nowhere but where it was sent.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
#ifndef QT_NO_SSL
    if (settings->allowInvalidCertificates()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(ssl);
    }
#endif
    LOG_INFO(QStringLiteral("[DirectItemMailOperation] timeoutIntervalForRequest: %1").arg(TimeoutIntervalForRequest.count()));
    LOG_INFO(QStringLiteral("[DirectItemMailOperation] timeoutIntervalForResource: %1").arg(TimeoutIntervalForResource.count()));

    m_body->open(QIODevice::ReadOnly);
    setExpectedTotalBytes(m_body->size());
    m_network = new QNetworkAccessManager(this);
    m_phase = Phase::Uploading;
    LOG_INFO(QStringLiteral("[DirectItemMailOperation] Start uploading..."));
    m_reply = m_network->post(request, m_body);
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        // The network layer closes an upload with a report of 0 of 0: nothing new.
        if (total <= 0 && sent <= 0)
            return;
        if (total > 0)
            setExpectedTotalBytes(total);
        setOperatedTotalBytes(sent);
        const qint64 expected = expectedTotalBytes();
        const double fraction = expected > 0 ? std::clamp(double(sent) / double(expected), 0.0, 1.0) : 0.0;
        if (auto *delegate = liveDelegate())
            delegate->directItemMailOperationDidUpdateProgress(*this, fraction);
    });
    connect(m_reply, &QNetworkReply::finished, this, &MCSDirectItemMailOperation::uploadFinished);
    QPointer<MCSDirectItemMailOperation> guard(this);
    const std::shared_ptr<Clock> clock = m_services.clock ? m_services.clock : Clock::shared();
    m_resourceTimer = clock->singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(TimeoutIntervalForResource),
                                        [guard] {
                                            if (!guard || !guard->m_reply)
                                                return;
                                            guard->m_resourceTimedOut = true;
                                            guard->m_reply->abort();
                                        });
}

void MCSDirectItemMailOperation::stopCancelled()
{
    switch (m_phase) {
    case Phase::Queued:
    case Phase::Done:
        // Not begun (the queue or begin() sees the flag), or over already.
        return;
    case Phase::WaitingForSession:
        end(kvt::KVTHTTPError::cancellationError(QUrl()), std::nullopt);
        return;
    case Phase::Uploading:
        if (m_reply)
            m_reply->abort(); // uploadFinished() ends it
        return;
    }
}

void MCSDirectItemMailOperation::uploadFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    m_resourceTimer.reset();
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QByteArray data = reply->readAll();
    LOG_INFO(QStringLiteral("[DirectItemMailOperation] Finish uploading"));

    std::optional<Error> error;
    std::optional<MCSItemMail> itemMail;
    if (m_body && m_body->failure()) {
        error = Error(Error::NetworkDomain, Error::CannotDecodeContentData,
                      {{Error::LocalizedDescriptionKey, *m_body->failure()}});
    } else if (m_resourceTimedOut) {
        error = kvt::KVTHTTPError::transportError(QNetworkReply::TimeoutError, reply->errorString(), reply->url(), false);
    } else if (isCancelled()) {
        error = kvt::KVTHTTPError::cancellationError(reply->url());
    } else if (status == 0) {
        error = kvt::KVTHTTPError::transportError(reply->error(), reply->errorString(), reply->url(),
                                                   reply->error() == QNetworkReply::OperationCanceledError);
    } else if (status < 200 || status > 299) {
        LOG_ERROR(QStringLiteral("[DirectItemMailOperation] ERROR: *** Invalid HTTP Response ***"));
        LOG_ERROR(QStringLiteral("[DirectItemMailOperation] ERROR: status_code: %1(%2)")
                      .arg(status)
                      .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        error = kvt::ferrow_errorFromHTTPURLResponse(status, data);
    } else {
        QJsonParseError parseError{};
        // A bare value is an answer too; only an object is an item mail.
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            LOG_ERROR(QStringLiteral("[DirectItemMailOperation] ERROR: NSJSONSerialization: ") + parseError.errorString());
        else if (document.isObject())
            itemMail = MCSItemMail::create(document.object());
    }
    if (error)
        LOG_ERROR(QStringLiteral("[DirectItemMailOperation] ") + error->debugDescription());
    end(error, itemMail);
}

void MCSDirectItemMailOperation::end(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail)
{
    if (m_phase == Phase::Done)
        return;
    m_phase = Phase::Done;
    m_resourceTimer.reset();
    if (!m_finishedFlag.exchange(true))
        Q_EMIT finishedChanged(true);
    if (auto *delegate = liveDelegate())
        delegate->directItemMailOperationDidEndOperation(*this);
    if (error)
        m_error = error;
    if (!error || !error->isCancellation())
        report(error, itemMail);
    setExecuting(false);
    finish();
}

void MCSDirectItemMailOperation::report(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail)
{
    if (auto *delegate = liveDelegate()) {
        if (error)
            delegate->directItemMailOperationDidFailWithError(*this, *error);
        else
            delegate->directItemMailOperationDidSuccessItemMail(*this, itemMail);
        return;
    }
    postNotice(error);
}

void MCSDirectItemMailOperation::postNotice(const std::optional<Error> &error)
{
    UserNotificationSender &sender = m_services.notifications ? *m_services.notifications : UserNotificationSender::shared();
    if (m_missingFileNames.isEmpty()) {
        sender.postDirectItemMailNotificationWith(m_directItemMail, error);
        return;
    }
    const QString title = error ? L10n::itemMailNotifSendFailed() : L10n::itemMailNotifSuccessfullyCompleted();
    sender.post(title, UserNotificationSender::directItemMailText(m_sentFileNames, error) + QLatin1Char('\n')
                           + L10n::directItemMailNotifLeftOut(m_missingFileNames.join(QStringLiteral(", "))));
}

void MCSDirectItemMailOperation::setExecuting(bool executing)
{
    if (m_executing.exchange(executing) != executing)
        Q_EMIT executingChanged(executing);
}

void MCSDirectItemMailOperation::setExpectedTotalBytes(qint64 bytes)
{
    m_expectedTotalBytes = bytes;
    Q_EMIT expectedTotalBytesChanged(bytes);
}

void MCSDirectItemMailOperation::setOperatedTotalBytes(qint64 bytes)
{
    m_operatedTotalBytes = bytes;
    Q_EMIT operatedTotalBytesChanged(bytes);
}

} // namespace ferrow
