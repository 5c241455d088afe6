/*
 * Serves a fixed byte range of a file as a random-access device of its own. QIODevice keeps the
 * position inside the window, readData adds the window's offset to it, and m_filePosition
 * remembers where m_file stands, so that reads in sequence need no seek. open must succeed before
 * the first read; it also clears the state an earlier round left behind.
 */
#include "FileWindow.h"

namespace ferrow {

FileWindow::FileWindow(QString path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent)
    , m_file(std::move(path))
    , m_offset(offset)
    , m_length(length)
{
}

FileWindow::~FileWindow() = default;

bool FileWindow::open(OpenMode mode)
{
    if ((mode & (ReadWrite | Append | Truncate)) != ReadOnly) {
        setErrorString(QStringLiteral("a file window is read-only"));
        return false;
    }
    // Unbuffered: the network stack has its own buffer, a second one would only copy.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    m_filePosition = -1;
    m_shortRead = false;
    return QIODevice::open(ReadOnly | Unbuffered);
}

void FileWindow::close()
{
    QIODevice::close();
    m_file.close();
}

bool FileWindow::seek(qint64 position)
{
    if (position < 0 || position > m_length)
        return false;
    return QIODevice::seek(position);
}

bool FileWindow::atEnd() const
{
    return pos() >= m_length;
}

qint64 FileWindow::readData(char *data, qint64 maxSize)
{
    // With an offset of 100, a length of 50 and pos() at 40, a request for 20 bytes is cut to 10
    // and starts at byte 140 of the file.
    const qint64 wanted = std::min(maxSize, m_length - pos());
    if (wanted <= 0)
        return 0;
    const qint64 at = m_offset + pos();
    if (m_filePosition != at) {
        if (!m_file.seek(at)) {
            setErrorString(m_file.errorString());
            return -1;
        }
        m_filePosition = at;
    }
    const qint64 got = m_file.read(data, wanted);
    if (got < 0) {
        // Where a failed read left the file is not known, so the next read must seek again.
        m_filePosition = -1;
        setErrorString(m_file.errorString());
        return -1;
    }
    if (got == 0) {
        // The window reaches further than the file does now.
        m_shortRead = true;
        setErrorString(QStringLiteral("the file ends before the part does"));
        return -1;
    }
    m_filePosition += got;
    return got;
}

qint64 FileWindow::writeData(const char *, qint64)
{
    return -1;
}

} // namespace ferrow
