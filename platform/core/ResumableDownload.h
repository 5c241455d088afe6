#pragma once

#include "Clock.h"
#include "Sha1Stream.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ferrow {

// The download task of a URL session, in the form a resumable, verified download needs: a GET
// streamed into one file, which keeps what arrived when an attempt stops or fails and continues
// from there with "Range: bytes=N-". The bytes are digested (SHA-1) as they are written, the
// kept ones first, so the file never has to be read again to be checked.
//
// The kept bytes are continued only for the contents they came from: the request carries
// If-Range with the validator of the answer that began them (rangeValidator), so a server
// whose file changed meanwhile sends the whole new file, and without a validator the whole file
// is asked for. A ranged answer counts only when it is a 206 whose Content-Range starts at the
// kept length and whose validator is the kept one. A 200 sends the whole file again: the kept
// bytes are dropped and the body is taken from its first byte. A 416, or a 206 that starts
// elsewhere or names other contents, is followed by a request for the whole file, except a 416
// whose total is the kept length: the file is complete already.
//
// Bound to the thread that made it, which runs an event loop: every call and every handler runs
// there. `post` runs a function later on that thread (the stall timer may fire on another one)
// and must stay usable while the object lives.
class ResumableDownload : public std::enable_shared_from_this<ResumableDownload>
{
public:
    using Post = std::function<void(std::function<void()>)>;

    // How an attempt ended without the whole file.
    struct Failure
    {
        enum class Kind {
            Transport, // no usable answer: no connection, a lost one, TLS, a body cut short
            Status,    // a status outside 200-299, or a range the request did not ask for
            Stalled,   // nothing arrived for the stall time-out
            Write,     // the file could not be written
        };
        Kind kind = Kind::Transport;
        int httpStatus = 0;
        QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
        int errnoValue = 0;
        // For logs. Never the URL or a reply's error string, which may quote it.
        QString detail;
    };

    struct Handlers
    {
        // The answer continues the kept bytes.
        std::function<void(qint64 offset, qint64 expectedTotal)> didResumeAtOffset;
        // The kept bytes were dropped: the file starts again from its first byte.
        std::function<void()> didDiscardKeptBytes;
        // The bytes of this report, all bytes in the file, the whole file's size (-1: unknown).
        std::function<void(qint64 bytesWritten, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)> didWriteData;
        // The attempt ended: none when the whole file is in place.
        std::function<void(const std::optional<Failure> &failure)> didComplete;
    };

    // Bytes taken from the network per read; also the most the network buffers for us.
    static constexpr qint64 ReadChunkSize = 1024 * 1024;

    static std::shared_ptr<ResumableDownload> create(QString filePath, Post post,
                                                     std::shared_ptr<Clock> clock = Clock::shared());
    ~ResumableDownload();
    ResumableDownload(const ResumableDownload &) = delete;
    ResumableDownload &operator=(const ResumableDownload &) = delete;

    void setHandlers(Handlers handlers);
    // An attempt that receives nothing for this long fails as Stalled. 60 s unless set.
    void setStallTimeout(std::chrono::milliseconds timeout);

    // Starts an attempt through `manager`, stopping one that runs. The request carries no
    // credentials and asks for the body as stored (no content coding).
    void start(QNetworkAccessManager &manager, const QUrl &url);
    // Stops the running attempt without a report; the kept bytes stay for the next one.
    void stop();
    // Stops and removes the file; the next attempt starts from nothing.
    void discard();

    bool isRunning() const { return m_reply != nullptr; }
    const QString &filePath() const { return m_path; }
    // Bytes of the file that count (written and digested).
    qint64 keptBytes() const { return m_kept; }
    // The whole file's size as last announced; -1 when unknown.
    qint64 expectedBytes() const { return m_expected; }
    // The 20-byte SHA-1 of the kept bytes.
    QByteArray sha1() const { return m_digest.result(); }

    // The validator an answer gives the contents it carries, for a continuation's If-Range: its
    // entity tag when that is strong (a weak one would let two merely equivalent versions be
    // spliced), else its Last-Modified; none when it gives neither.
    static std::optional<QByteArray> rangeValidator(const QList<QPair<QByteArray, QByteArray>> &headers);

private:
    ResumableDownload(QString filePath, Post post, std::shared_ptr<Clock> clock);

    std::optional<Failure> openFile();
    void closeFile();
    void dropKeptBytes();
    void sendRequest();
    void dropReply();
    // False when the answer ended the attempt or was replaced by another request.
    bool takeHeaders();
    void readAvailable();
    void replyFinished();
    void finish(const std::optional<Failure> &failure);
    void restartWholeFile();
    void armStallTimer(std::chrono::milliseconds delay);
    void checkStall();

    QString m_path;
    Post m_post;
    std::shared_ptr<Clock> m_clock;
    Handlers m_handlers;
    std::chrono::milliseconds m_stallTimeout{60000};

    int m_fd = -1;
    qint64 m_kept = 0;
    qint64 m_expected = -1;
    Sha1Stream m_digest;

    QPointer<QNetworkAccessManager> m_manager;
    QUrl m_url;
    QNetworkReply *m_reply = nullptr;
    bool m_rangeRequested = false;
    // Of the contents the kept bytes came from.
    std::optional<QByteArray> m_validator;
    bool m_headersTaken = false;
    bool m_restarted = false;
    QByteArray m_buffer;

    std::unique_ptr<Timer> m_stallTimer;
    // On the clock's monotonic time: setting the date must neither hide nor fake a stall.
    std::chrono::steady_clock::time_point m_lastActivity;
};

} // namespace ferrow
