#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QFile;

namespace ferrow {

// A multipart/form-data body (RFC 7578) that reads its files while it is sent: only the part
// headers are held in memory. Its length is known before the first byte goes out, from the
// files' sizes when they were added; a file that changes size while the body is read ends the
// read with an error naming it (failure()), so the upload fails at once instead of stalling on
// bytes that will never come.
//
//   MultipartFormBody body;
//   body.appendField("title", "Report");
//   body.appendFile("files[]", "/home/me/report.pdf");
//   request.setHeader(QNetworkRequest::ContentTypeHeader, body.contentType());
//   manager.post(request, &body);
class MultipartFormBody : public QIODevice
{
    Q_OBJECT

public:
    // "Boundary+" and 16 upper-case hexadecimal digits from the system's random source.
    static QByteArray makeBoundary();
    // A name or file name as a quoted-string value of Content-Disposition, escaped as browsers
    // do: '"' as %22, CR as %0D, LF as %0A, everything else as UTF-8. No name can end the
    // header line or the quoted text early.
    static QByteArray escapedName(const QString &name);

    explicit MultipartFormBody(QByteArray boundary = makeBoundary(), QObject *parent = nullptr);
    ~MultipartFormBody() override;

    QByteArray boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=<boundary>"
    QByteArray contentType() const;

    void appendField(const QString &name, const QByteArray &value);
    // Opens the file now and keeps it open. Refuses (with the reason) anything that is not a
    // readable regular file: a folder, a FIFO or a device would never give a known length.
    // `mimeType` empty: from the shared MIME database by the file's name.
    bool appendFile(const QString &name, const QString &path, const QString &mimeType = {}, QString *reason = nullptr);
    int fileCount() const;
    // Whether any part was added; a body without parts is not sent.
    bool isEmpty() const { return m_segments.empty(); }

    // The whole body's length, closing boundary included; 0 without parts.
    qint64 size() const override;
    bool isSequential() const override { return false; }
    bool open(OpenMode mode) override;
    bool seek(qint64 position) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    // Why reading stopped: the file that changed, in a sentence. None while all is well.
    const std::optional<QString> &failure() const { return m_failure; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    struct Segment
    {
        qint64 offset = 0; // where it starts in the body
        qint64 length = 0;
        QByteArray bytes;            // in-memory text, or
        std::unique_ptr<QFile> file; // a file of `length` bytes
        QString path;
    };
    void appendBytes(QByteArray bytes);
    QByteArray partOpening() const;
    qint64 fail(const QString &message);

    QByteArray m_boundary;
    std::vector<Segment> m_segments;
    qint64 m_partsLength = 0; // without the closing boundary
    std::optional<QString> m_failure;
};

} // namespace ferrow
