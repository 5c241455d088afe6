/*
 * Carries one mail from its turn in the queue to its reported outcome. main() moves to the main
 * thread, begin() asks for a session, startUpload() builds the form and hands it to StoragePut,
 * and uploadFinished() turns the answer into an item mail or an error. The upload, a cancel and
 * the resource timer can each try to end the operation; m_phase lets the first through and drops
 * the rest. end() tells the delegate or posts a notice, then gives the queue slot back.
 */
#include "MCSDirectItemMailOperation.h"

#include "DirectItemMailRequest.h"
#include "MultipartFormBody.h"

#include "support/AppInfo.h"
#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"
#include "StoragePut.h"

#include "FerrowError.h"
#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"
#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkReply>

#include <algorithm>

FERROW_LOG_TAG("DirectItemMailOperation");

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
    // The upload reads from m_body, a child of this object, so it is stopped before the children
    // are deleted.
    if (m_upload)
        m_upload->abort();
}

void MCSDirectItemMailOperation::setDelegate(QObject *object, MCSDirectItemMailOperationDelegate *delegate)
{
    // The delegate interface is no QObject and cannot be watched itself. The QPointer to `object`
    // turns null when that object is destroyed, and from then on liveDelegate() no longer hands
    // out the raw pointer.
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
    // The captured shared pointer keeps the operation alive between this hand-over and begin().
    dispatchTo(this, [self] { self->begin(); });
}

void MCSDirectItemMailOperation::cancelled()
{
    // lock() gives null when the last owner has already let go, where shared_from_this() would
    // throw.
    auto self = std::static_pointer_cast<MCSDirectItemMailOperation>(weak_from_this().lock());
    if (!self)
        return;
    dispatchTo(this, [self] { self->stopCancelled(); });
}

void MCSDirectItemMailOperation::begin()
{
    if (auto *delegate = liveDelegate())
        delegate->directItemMailOperationWillStartOperation(*this);
    // stopCancelled() leaves a queued operation alone, so a cancel that came before this point is
    // picked up here. Checking after the will-start callback also covers a delegate that cancels
    // from inside it.
    if (isCancelled()) {
        m_phase = Phase::Done;
        finish();
        return;
    }
    // Set before the session is requested, because startUpload() and sessionFailed() ignore an
    // answer in any other phase.
    m_phase = Phase::WaitingForSession;
    setExecuting(true);
    setExpectedTotalBytes(-1);
    // The request holds the operation weakly, so waiting for a session does not keep it alive.
    // Once an answer arrives, the dispatched lambda holds it strongly until the step has run.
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
    // A cancel during the wait has already set Done, so a failure that arrives late is dropped.
    if (m_phase != Phase::WaitingForSession)
        return;
    TLOG_ERROR(QStringLiteral("ERROR: Refresh Access Token: ") + error.localizedDescription());
    end(error, std::nullopt);
}

void MCSDirectItemMailOperation::startUpload(const std::shared_ptr<kvt::KVTHTTPSession> &session)
{
    // A cancel while the credential was renewed has ended the operation: nothing goes out.
    if (m_phase != Phase::WaitingForSession)
        return;
    kvt::KVTRestClient &client = m_services.client();
    const std::optional<kvt::KVTRestClientSettings> settings = client.settings();
    // The session supplies the headers and the settings supply the base URL; without either there
    // is no request to build.
    if (!session || !settings) {
        end(kvt::KVTRestClientSettings::requestParametersNotReadyError(), std::nullopt);
        return;
    }
    // A supplied function wins over the current enterprise, even when it returns an empty string.
    // With neither, the type stays empty.
    QString storageType;
    if (m_services.storageType)
        storageType = m_services.storageType();
    else if (const auto enterprise = MCSUsersManager::sharedManager()->currentEnterprise())
        storageType = enterprise->storageType();
    const QUrl url = DirectItemMailRequest::url(settings->APIBaseURL(), storageType);

    m_body = new MultipartFormBody(MultipartFormBody::makeBoundary(), this);
    for (const auto &[name, value] : DirectItemMailRequest::formFields(m_directItemMail.parametersForAPI()))
        m_body->appendField(name, value);
    // Of three files with one deleted since, two go into the body and m_sentFileNames, the third
    // into m_missingFileNames, and the upload goes on.
    for (const QUrl &fileURL : m_directItemMail.urls()) {
        const QString path = fileURL.toLocalFile();
        const QString fileName = fileURL.fileName();
        // A URL that is not local counts as missing too. A directory passes this test but is
        // refused by appendFile(), which ends the whole operation.
        if (!fileURL.isLocalFile() || !QFileInfo::exists(path)) {
            TLOG_ERROR(QStringLiteral("Error: Append data to form data |gone: ") + fileName);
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
        TLOG_INFO(QStringLiteral("Resource File Size: %1").arg(QFileInfo(path).size()));
        m_sentFileNames.append(fileName);
    }
    // Also reached when the mail listed no files at all: the fields are not sent alone.
    if (m_body->fileCount() == 0) {
        end(Error(Error::NetworkDomain, Error::ResourceUnavailable,
                  {{Error::LocalizedDescriptionKey, L10n::directItemMailAlertNoFiles()}}),
            std::nullopt);
        return;
    }

    // The session's Content-Length is dropped as well, since the length of this body is given to
    // StoragePut separately.
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &[name, value] : session->requestHeaders()) {
        // The form's own content type takes the place of the session's JSON one.
        if (name.compare("Content-Type", Qt::CaseInsensitive) != 0 && name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            headers.append({name, value});
    }
    headers.append({"Content-Type", m_body->contentType()});
    headers.append({"Accept-Language", DirectItemMailRequest::acceptLanguage(
                                           m_services.languages.value_or(QLocale::system().uiLanguages()))});
    headers.append({"User-Agent", DirectItemMailRequest::userAgent()});
    TLOG_INFO(QStringLiteral("timeoutIntervalForRequest: %1").arg(TimeoutIntervalForRequest.count()));
    TLOG_INFO(QStringLiteral("timeoutIntervalForResource: %1").arg(TimeoutIntervalForResource.count()));

    // open() refuses a body without parts; the file count check above rules that out.
    m_body->open(QIODevice::ReadOnly);
    // The total covers the form's own bytes, such as part headers and the closing delimiter, and
    // not just the files.
    setExpectedTotalBytes(m_body->size());
    // The body goes out straight from this thread's event loop, as fast as the connection takes
    // it; the answer comes back whole (an item mail is small).
    m_upload = new StoragePut(url, headers, m_body, m_body->size(),
                              std::chrono::duration_cast<std::chrono::milliseconds>(TimeoutIntervalForRequest), this);
    m_upload->setMethod("POST");
    m_upload->setReadsBody(MaximumAnswerLength);
    // Set before start(), since uploadFinished() ignores a call in any other phase.
    m_phase = Phase::Uploading;
    TLOG_INFO(QStringLiteral("Start uploading..."));
    // The callbacks watch the operation without owning it; once it is deleted they do nothing.
    QPointer<MCSDirectItemMailOperation> guard(this);
    m_upload->start([guard](qint64 sent) {
        if (guard)
            guard->uploadProgress(sent);
    },
                    [guard](const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error) {
                        if (!guard)
                            return;
                        std::optional<QPair<int, QByteArray>> result;
                        if (answer)
                            result = qMakePair(answer->status, answer->body);
                        guard->uploadFinished(result, error);
                    });
    // This limit covers the upload as a whole and starts here, so the wait for the session does
    // not count. 604800 seconds are seven days, against the one day (86400 seconds) handed to
    // StoragePut.
    const std::shared_ptr<Clock> clock = m_services.clock ? m_services.clock : Clock::shared();
    m_resourceTimer = clock->singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(TimeoutIntervalForResource),
                                        [guard] {
                                            // m_upload is null once uploadFinished() has run, so a
                                            // timer that fires late changes nothing.
                                            if (!guard || !guard->m_upload)
                                                return;
                                            guard->m_resourceTimedOut = true;
                                            // The stopped upload makes no call of its own, so the
                                            // timeout is passed to uploadFinished() by hand.
                                            guard->m_upload->abort();
                                            guard->uploadFinished(std::nullopt, kvt::KVTHTTPError::transportError(
                                                                                    QNetworkReply::TimeoutError, QString(), QUrl(), false));
                                        });
}

void MCSDirectItemMailOperation::uploadProgress(qint64 sent)
{
    setOperatedTotalBytes(sent);
    // With 512 of 2048 bytes sent the fraction is 0.25. A total of -1 or 0 gives 0.0, which avoids
    // a division by zero.
    const qint64 expected = expectedTotalBytes();
    const double fraction = expected > 0 ? std::clamp(double(sent) / double(expected), 0.0, 1.0) : 0.0;
    if (auto *delegate = liveDelegate())
        delegate->directItemMailOperationDidUpdateProgress(*this, fraction);
}

void MCSDirectItemMailOperation::stopCancelled()
{
    switch (m_phase) {
    case Phase::Queued:
    case Phase::Done:
        // Not begun (the queue or begin() sees the flag), or over already.
        return;
    // There is no upload to stop yet. The session may still arrive, but startUpload() then finds
    // the phase Done and returns.
    case Phase::WaitingForSession:
        end(kvt::KVTHTTPError::cancellationError(QUrl()), std::nullopt);
        return;
    case Phase::Uploading:
        // The upload says nothing once stopped: the cancellation is this operation's end.
        if (m_upload)
            m_upload->abort();
        uploadFinished(std::nullopt, kvt::KVTHTTPError::cancellationError(QUrl()));
        return;
    }
}

void MCSDirectItemMailOperation::uploadFinished(const std::optional<QPair<int, QByteArray>> &answer,
                                                const std::optional<Error> &transportError)
{
    // The upload's own callback, a cancel and the resource timer all come through here; whichever
    // is first ends the operation.
    if (m_phase != Phase::Uploading)
        return;
    m_resourceTimer.reset();
    // This may be running inside the upload's own callback, so the object is deleted later and
    // only the pointer is cleared now.
    if (m_upload) {
        m_upload->deleteLater();
        m_upload = nullptr;
    }
    TLOG_INFO(QStringLiteral("Finish uploading"));

    // Without an answer the status is 0, which lies outside 200 to 299, so an upload that ends
    // with neither answer nor error still counts as failed.
    const int status = answer ? answer->first : 0;
    const QByteArray data = answer ? answer->second : QByteArray();
    std::optional<Error> error;
    std::optional<MCSItemMail> itemMail;
    // The body's failure is checked first because a refused read also breaks the transfer, and the
    // body's message names the file concerned while a transport error would not. It takes
    // precedence over a timeout or cancellation too.
    if (m_body && m_body->failure()) {
        error = Error(Error::NetworkDomain, Error::CannotDecodeContentData,
                      {{Error::LocalizedDescriptionKey, *m_body->failure()}});
    } else if (transportError) {
        error = transportError;
    } else if (status < 200 || status > 299) {
        TLOG_ERROR(QStringLiteral("ERROR: *** Invalid HTTP Response ***"));
        TLOG_ERROR(QStringLiteral("ERROR: status_code: %1").arg(status));
        error = kvt::ferrow_errorFromHTTPURLResponse(status, data);
    } else {
        // A 2xx status means success whatever the body holds. A 200 with the text "ok" logs a
        // parse error, and one with "[1]" is valid JSON but no object; both end without an error
        // and without an item mail.
        QJsonParseError parseError{};
        // A bare value is an answer too; only an object is an item mail.
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            TLOG_ERROR(QStringLiteral("ERROR: NSJSONSerialization: ") + parseError.errorString());
        else if (document.isObject())
            itemMail = MCSItemMail::create(document.object());
    }
    if (error && !error->isCancellation())
        TLOG_ERROR(error->debugDescription());
    end(error, itemMail);
}

void MCSDirectItemMailOperation::end(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail)
{
    if (m_phase == Phase::Done)
        return;
    // Set before anyone is told, so a callback that cancels the operation finds it Done and cannot
    // end it twice.
    m_phase = Phase::Done;
    m_resourceTimer.reset();
    if (!m_finishedFlag.exchange(true))
        Q_EMIT finishedChanged(true);
    if (auto *delegate = liveDelegate())
        delegate->directItemMailOperationDidEndOperation(*this);
    // error() is filled after the end callback and before the result is reported, so a delegate
    // can read it in the failure callback but not yet in the end callback.
    if (error)
        m_error = error;
    if (!error || !error->isCancellation())
        report(error, itemMail);
    setExecuting(false);
    // Comes last because the queue may then drop its reference. The deleter uses deleteLater(), so
    // the object is not destroyed in the middle of this call.
    finish();
}

void MCSDirectItemMailOperation::report(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail)
{
    // The delegate is looked up again because the end callback may have closed its window; the
    // outcome then goes out as a notice. It goes to one of the two, not both.
    if (auto *delegate = liveDelegate()) {
        if (error)
            delegate->directItemMailOperationDidFailWithError(*this, *error);
        else
            delegate->directItemMailOperationDidSuccessItemMail(*this, itemMail);
        return;
    }
    postNotice(error, itemMail);
}

void MCSDirectItemMailOperation::postNotice(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail)
{
    UserNotificationSender &sender = m_services.notifications ? *m_services.notifications : UserNotificationSender::shared();
    // Without an item mail, or with one that has no identifier, the notice carries no ID.
    const std::optional<qint64> itemMailID = itemMail && itemMail->identifier() ? std::optional<qint64>(itemMail->identifier()->toLongLong())
                                                                               : std::nullopt;
    // Files left out need a text of their own. With a.txt sent and b.txt gone, the notice has the
    // text for a.txt, a line break and a line naming b.txt.
    if (m_missingFileNames.isEmpty()) {
        sender.postDirectItemMailNotificationWith(m_directItemMail, error, itemMailID);
        return;
    }
    const QString title = error ? L10n::itemMailNotifSendFailed() : L10n::itemMailNotifSuccessfullyCompleted();
    sender.postItemMailNotice(title,
                              UserNotificationSender::directItemMailText(m_sentFileNames, error) + QLatin1Char('\n')
                                  + L10n::directItemMailNotifLeftOut(m_missingFileNames.join(QStringLiteral(", "))),
                              itemMailID);
}

void MCSDirectItemMailOperation::setExecuting(bool executing)
{
    // exchange() returns the previous value, so the signal is sent only on a real change.
    if (m_executing.exchange(executing) != executing)
        Q_EMIT executingChanged(executing);
}

void MCSDirectItemMailOperation::setExpectedTotalBytes(qint64 bytes)
{
    // Stored before the signal, so a slot that calls the getter sees the new value.
    m_expectedTotalBytes = bytes;
    Q_EMIT expectedTotalBytesChanged(bytes);
}

void MCSDirectItemMailOperation::setOperatedTotalBytes(qint64 bytes)
{
    m_operatedTotalBytes = bytes;
    Q_EMIT operatedTotalBytesChanged(bytes);
}

} // namespace ferrow
