#pragma once

#include "StoragePut.h"
#include "transfer/upload/job/UploadPart.h"

#include "core/Error.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kvt {
class FerrowRestClient;
}

namespace ferrow {

class FileWindow;
struct PartDigest;

// Sends one part of a multipart upload: asks the service for the part's presigned storage URL,
// takes the MD5 of the part's bytes in one pass over the file meanwhile, then PUTs the part there,
// streaming it from the file (StoragePut), with "Content-MD5" as the only header of ours (the
// presigned URL is the permission: no bearer, no device headers). The storage's ETag comes
// back exactly as answered, quotes included. The PUT goes on a connection its queue keeps to
// the storage, when one is idle (the parts of one file and the files after it reuse it).
//
// Lives on its job's queue and reports there. The presigned URL is a secret: it is never
// logged and never part of an error.
class PartUploadOperation : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        kvt::FerrowRestClient *client = nullptr;
        // The queue the operation lives on (it must outlive the operation's requests).
        QObject *queue = nullptr;
        QString parentID; // as the service takes it ("01" already sent as "0")
        QString s3Key;
        QString path;     // the local file
        UploadPart part;
        // The PUT fails after this long without any bytes going out or coming back.
        std::chrono::milliseconds transferTimeout{60000};
        // When set, asked before the part goes out: the part goes once the function it is
        // given is called (on the queue), so a caller can hold the bytes back until what must
        // precede them is done. The URL and the MD5 are ready meanwhile.
        std::function<void(std::function<void()> go)> beforePut;
    };

    struct Outcome
    {
        std::optional<QString> etag;
        // Why there is no ETag: an UploadError value, or the transport error unchanged.
        std::optional<Error> error;
        // The file ended inside the part: it is no longer what was chosen.
        bool fileChanged = false;
    };

    using Progress = std::function<void(quint64 bytesSent)>;
    using Finished = std::function<void(const Outcome &)>;

    explicit PartUploadOperation(Request request, QObject *parent = nullptr);
    ~PartUploadOperation() override;

    // Runs the part. `progress` follows the bytes sent (back to 0 when the PUT fails); `finished`
    // runs once with the outcome, unless the operation is cancelled first.
    void start(Progress progress, Finished finished);
    // Stops whatever runs (a PUT is aborted); nothing is reported afterwards.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

    // Bytes read per step of the MD5 pass, and steps per turn of the queue (so that a pause
    // is not kept waiting by a long part).
    static constexpr qint64 DigestChunkSize = 1024 * 1024;
    static constexpr int DigestChunksPerTurn = 8;

private:
    void presign();
    void presigned(const QUrl &url);
    void startDigest();
    void digestStep();
    void put();
    void sendPut();
    void putFinished(const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error);
    void finish(Outcome outcome);
    void fail(const Error &error);

    Request m_request;
    Progress m_progress;
    Finished m_finished;
    bool m_cancelled = false;
    bool m_done = false;

    QUrl m_url;
    std::unique_ptr<PartDigest> m_digest;
    QByteArray m_contentMD5;
    StoragePut *m_put = nullptr;
    FileWindow *m_body = nullptr;
};

} // namespace ferrow
