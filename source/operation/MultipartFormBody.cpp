/*
 * Presents a multipart form as one readable, seekable device without loading the files into
 * memory. The append methods build a list of segments, either bytes or an open file, that follow
 * one another without gaps from offset 0. readData() maps the current position to a segment and
 * adds the closing delimiter after the last one. Lengths are fixed when a part is added, so size()
 * is known before the first read and a file that changes its length makes the read fail.
 */
#include "MultipartFormBody.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

FERROW_LOG_TAG("MultipartFormBody");

namespace ferrow {

namespace {
const QByteArray CRLF = QByteArrayLiteral("\r\n");
} // namespace

QByteArray MultipartFormBody::makeBoundary()
{
    // Each number is padded to eight digits, so 0x1a2b becomes "00001A2B" and the boundary is
    // always 25 characters long.
    QRandomGenerator *random = QRandomGenerator::system();
    return QByteArrayLiteral("Boundary+") + QByteArray::number(random->generate(), 16).rightJustified(8, '0').toUpper()
           + QByteArray::number(random->generate(), 16).rightJustified(8, '0').toUpper();
}

QByteArray MultipartFormBody::escapedName(const QString &name)
{
    QByteArray escaped;
    const QByteArray utf8 = name.toUtf8();
    escaped.reserve(utf8.size());
    // A quote would end the quoted name and a line break would end the header line, so these three
    // are replaced: a"b.txt becomes a%22b.txt. Other bytes, UTF-8 included, pass unchanged.
    for (const char c : utf8) {
        if (c == '"')
            escaped += "%22";
        else if (c == '\r')
            escaped += "%0D";
        else if (c == '\n')
            escaped += "%0A";
        else
            escaped += c;
    }
    return escaped;
}

MultipartFormBody::MultipartFormBody(QByteArray boundary, QObject *parent)
    : QIODevice(parent)
    , m_boundary(std::move(boundary))
{
}

MultipartFormBody::~MultipartFormBody() = default;

QByteArray MultipartFormBody::contentType() const
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + m_boundary;
}

QByteArray MultipartFormBody::partOpening() const
{
    // The first delimiter needs no line break before it; every later one ends the part before.
    return (m_segments.empty() ? QByteArray() : CRLF) + "--" + m_boundary + CRLF;
}

void MultipartFormBody::appendBytes(QByteArray bytes)
{
    // Neighbouring bytes are merged: two fields and a file give one byte segment, holding both
    // fields and the file's part header, followed by one file segment.
    if (!m_segments.empty() && !m_segments.back().file) {
        m_segments.back().bytes += bytes;
        m_segments.back().length += bytes.size();
    } else {
        Segment segment;
        segment.offset = m_partsLength;
        segment.length = bytes.size();
        segment.bytes = std::move(bytes);
        m_segments.push_back(std::move(segment));
    }
    m_partsLength = m_segments.back().offset + m_segments.back().length;
}

void MultipartFormBody::appendField(const QString &name, const QByteArray &value)
{
    appendBytes(partOpening() + "Content-Disposition: form-data; name=\"" + escapedName(name) + "\"" + CRLF + CRLF
                + value);
}

bool MultipartFormBody::appendFile(const QString &name, const QString &path, const QString &mimeType, QString *reason)
{
    const QString fileName = QFileInfo(path).fileName();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked right after,
    // on what was opened, so nothing can be swapped in between.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (descriptor >= 0)
            ::close(descriptor);
        if (reason)
            *reason = L10n::directItemMailAlertNotAFile(fileName);
        TLOG_ERROR(QStringLiteral("not a readable regular file: ") + fileName);
        return false;
    }
    // A regular file never blocks; reads go on as usual.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    // Once this succeeds the QFile owns the descriptor and closes it; on the failure paths it is
    // closed by hand. Unbuffered reads avoid a second copy inside QFile.
    if (!file->open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        if (reason)
            *reason = L10n::directItemMailAlertNotAFile(fileName);
        return false;
    }
    // The type is taken from the file's name, without reading its contents.
    const QString type = !mimeType.isEmpty() ? mimeType : QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    // Added only after the file has been opened and checked, so a refused file leaves the body as
    // it was.
    appendBytes(partOpening() + "Content-Disposition: form-data; name=\"" + escapedName(name) + "\"; filename=\""
                + escapedName(fileName) + "\"" + CRLF + "Content-Type: " + type.toLatin1() + CRLF + CRLF);
    Segment segment;
    segment.offset = m_partsLength;
    // The length is fixed here; readData() holds the file to it.
    segment.length = status.st_size;
    segment.file = std::move(file);
    segment.path = path;
    m_partsLength += segment.length;
    m_segments.push_back(std::move(segment));
    return true;
}

int MultipartFormBody::fileCount() const
{
    return int(std::count_if(m_segments.begin(), m_segments.end(), [](const Segment &s) { return s.file != nullptr; }));
}

qint64 MultipartFormBody::size() const
{
    if (m_segments.empty())
        return 0;
    // Must match the closing delimiter in readData(): with a 25-character boundary, 2 + 2 + 25 + 2
    // + 2 = 33 bytes after the parts.
    return m_partsLength + CRLF.size() + 2 + m_boundary.size() + 2 + CRLF.size();
}

bool MultipartFormBody::open(OpenMode mode)
{
    if (mode != QIODevice::ReadOnly || m_segments.empty())
        return false;
    // A failure lasts until the body is opened again; seek() does not clear it.
    m_failure.reset();
    return QIODevice::open(mode);
}

bool MultipartFormBody::seek(qint64 position)
{
    if (position < 0 || position > size())
        return false;
    return QIODevice::seek(position);
}

bool MultipartFormBody::atEnd() const
{
    return pos() >= size();
}

qint64 MultipartFormBody::bytesAvailable() const
{
    return size() - pos() + QIODevice::bytesAvailable();
}

qint64 MultipartFormBody::fail(const QString &message)
{
    m_failure = message;
    setErrorString(message);
    TLOG_ERROR(message);
    return -1;
}

qint64 MultipartFormBody::readData(char *data, qint64 maxSize)
{
    if (m_failure)
        return -1;
    const qint64 position = pos();
    qint64 copied = 0;
    // The parts, then the closing delimiter.
    while (copied < maxSize && position + copied < m_partsLength) {
        const qint64 at = position + copied;
        // Finds the last segment that starts at or before `at`. With offsets 0, 300 and 1300,
        // position 500 stops at 1300 and steps back to 300, so `within` is 200. The first offset
        // is 0, so there is always one to step back to, and an empty file is passed over for the
        // segment sharing its offset.
        auto segment = std::upper_bound(m_segments.begin(), m_segments.end(), at,
                                        [](qint64 value, const Segment &s) { return value < s.offset; });
        --segment;
        const qint64 within = at - segment->offset;
        const qint64 wanted = std::min(maxSize - copied, segment->length - within);
        if (!segment->file) {
            std::copy_n(segment->bytes.constData() + within, wanted, data + copied);
            copied += wanted;
            continue;
        }
        QFile &file = *segment->file;
        const QString fileName = QFileInfo(segment->path).fileName();
        // Reading straight on needs no seek; it is needed after the body was rewound or moved.
        if (file.pos() != within && !file.seek(within))
            return fail(L10n::directItemMailAlertFileChanged(fileName));
        const qint64 got = file.read(data + copied, wanted);
        if (got != wanted)
            return fail(L10n::directItemMailAlertFileChanged(fileName)); // shorter than announced
        copied += got;
        // Checked with the file's last byte: if 1000 bytes were announced and it now has 1200, the
        // rest would be cut off unnoticed.
        if (within + got == segment->length && file.size() != segment->length)
            return fail(L10n::directItemMailAlertFileChanged(fileName)); // grew meanwhile
    }
    // The delimiter may be split between calls. With parts of 1300 bytes, reading 20 from 1290
    // takes 10 bytes of the parts and 10 of the delimiter; the next call starts at `within` 10.
    if (copied < maxSize && position + copied < size()) {
        const QByteArray closing = CRLF + "--" + m_boundary + "--" + CRLF;
        const qint64 within = position + copied - m_partsLength;
        const qint64 wanted = std::min(maxSize - copied, qint64(closing.size()) - within);
        std::copy_n(closing.constData() + within, wanted, data + copied);
        copied += wanted;
    }
    return copied;
}

qint64 MultipartFormBody::writeData(const char *, qint64)
{
    return -1;
}

} // namespace ferrow
