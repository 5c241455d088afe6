#pragma once

#include "model/MCSItemMail.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Operation.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>


namespace kvt {
class KVTHTTPSession;
class KVTRestClient;
} // namespace kvt

namespace ferrow {

class MCSDirectItemMailOperation;
class MultipartFormBody;
class StoragePut;
class UserNotificationSender;

// What a window that sent a direct item mail hears of it. Always called on the main thread,
// and only while the object named with setDelegate() exists.
class MCSDirectItemMailOperationDelegate
{
public:
    virtual ~MCSDirectItemMailOperationDelegate() = default;
    virtual void directItemMailOperationWillStartOperation(MCSDirectItemMailOperation &) {}
    // The upload is over (sent, failed or cancelled); comes before the result.
    virtual void directItemMailOperationDidEndOperation(MCSDirectItemMailOperation &) {}
    // The service took the mail; none when its answer was not an item mail.
    virtual void directItemMailOperationDidSuccessItemMail(MCSDirectItemMailOperation &, const std::optional<MCSItemMail> &) {}
    virtual void directItemMailOperationDidFailWithError(MCSDirectItemMailOperation &, const Error &) {}
    // `fraction` of the body sent, 0…1.
    virtual void directItemMailOperationDidUpdateProgress(MCSDirectItemMailOperation &, double /*fraction*/) {}
};

// What an operation uses outside itself; empty members take the program's own.
struct DirectItemMailServices
{
    kvt::KVTRestClient *restClient = nullptr;       // KVTRestClient::sharedClient()
    std::shared_ptr<Clock> clock;                    // Clock::shared(): the seven-day limit
    std::function<QString()> storageType;            // the current enterprise's
    UserNotificationSender *notifications = nullptr; // UserNotificationSender::shared()
    std::optional<QStringList> languages;            // the desktop's preferred languages

    kvt::KVTRestClient &client() const;
};

// One direct item mail: the files and the item-mail fields in one multipart POST, streamed
// from disk. It runs in a queue (MCSDirectItemMailManager) and outlives the window that made
// it: while the window exists it hears the outcome, afterwards the operation posts it as a
// user notice itself.
//
// Steps, all on the main thread once main() has handed over: the SDK's request gate (a
// refresh of an expired credential first), the body (files that are gone by now are left out
// and named in the result; none left fails the send), the upload, the answer. Every path that
// started ends with the end callback and, unless cancelled, exactly one result. Cancelling a
// queued operation sends nothing; cancelling one that waits for its credential or uploads
// stops it without a result.
//
// Made only through create(), held by shared pointer; deleted on the main thread.
class MCSDirectItemMailOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    static std::shared_ptr<MCSDirectItemMailOperation> create(MCSDirectItemMail directItemMail,
                                                              DirectItemMailServices services = {});
    ~MCSDirectItemMailOperation() override;

    const MCSDirectItemMail &directItemMail() const { return m_directItemMail; }
    // `object` is the delegate's lifetime: once it is gone the operation reports by notice.
    void setDelegate(QObject *object, MCSDirectItemMailOperationDelegate *delegate);

    bool isAsynchronous() const override { return true; }

    // Between will-start and the end of the upload (or of waiting for the credential).
    bool executing() const { return m_executing.load(); }
    // The result is settled (or the operation was cancelled).
    bool finished() const { return m_finishedFlag.load(); }
    // The body's length once it is built, -1 before.
    qint64 expectedTotalBytes() const { return m_expectedTotalBytes.load(); }
    qint64 operatedTotalBytes() const { return m_operatedTotalBytes.load(); }
    // The failure that ended the operation, cancellation included; main thread.
    std::optional<Error> error() const { return m_error; }
    // Files left out because they were gone when the body was built, by name; main thread.
    QStringList missingFileNames() const { return m_missingFileNames; }
    // Files in the body, by name; main thread.
    QStringList sentFileNames() const { return m_sentFileNames; }

    static constexpr std::chrono::seconds TimeoutIntervalForRequest{86400};
    static constexpr std::chrono::seconds TimeoutIntervalForResource{604800};
    // The largest answer taken: an item mail is a few kilobytes.
    static constexpr qint64 MaximumAnswerLength = 4 * 1024 * 1024;

Q_SIGNALS:
    // Each on the main thread.
    void expectedTotalBytesChanged(qint64 bytes);
    void operatedTotalBytesChanged(qint64 bytes);
    void executingChanged(bool executing);
    void finishedChanged(bool finished);

protected:
    void main() override;
    void cancelled() override;

private:
    enum class Phase { Queued, WaitingForSession, Uploading, Done };

    MCSDirectItemMailOperation(MCSDirectItemMail directItemMail, DirectItemMailServices services);
    void begin();
    void startUpload(const std::shared_ptr<kvt::KVTHTTPSession> &session);
    void uploadProgress(qint64 sent);
    void uploadFinished(const std::optional<QPair<int, QByteArray>> &answer, const std::optional<Error> &error);
    void sessionFailed(const Error &error);
    void stopCancelled();
    // Ends the operation: end callback, the result (none for a cancellation), executing off.
    void end(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail);
    void report(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail);
    void postNotice(const std::optional<Error> &error, const std::optional<MCSItemMail> &itemMail);
    void setExecuting(bool executing);
    void setExpectedTotalBytes(qint64 bytes);
    void setOperatedTotalBytes(qint64 bytes);
    MCSDirectItemMailOperationDelegate *liveDelegate() const;

    MCSDirectItemMail m_directItemMail;
    DirectItemMailServices m_services;
    QPointer<QObject> m_delegateObject;
    MCSDirectItemMailOperationDelegate *m_delegate = nullptr;
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_finishedFlag{false};
    std::atomic<qint64> m_expectedTotalBytes{-1};
    std::atomic<qint64> m_operatedTotalBytes{0};
    // Main thread only from here on.
    Phase m_phase = Phase::Queued;
    std::optional<Error> m_error;
    QStringList m_missingFileNames;
    QStringList m_sentFileNames;
    MultipartFormBody *m_body = nullptr;
    StoragePut *m_upload = nullptr;
    std::unique_ptr<Timer> m_resourceTimer;
    bool m_resourceTimedOut = false;
};

} // namespace ferrow
