#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

namespace ferrow {

// A read-only window on a byte range of a file: the device reads `length` bytes from `offset`
// straight from the file as they are asked for, so a part upload never holds the part in
// memory. A file that ends inside the window is a short read: the read fails and
// isShortRead() tells why, since the file is then not what was chosen.
class FileWindow : public QIODevice
{
    Q_OBJECT

public:
    FileWindow(QString path, qint64 offset, qint64 length, QObject *parent = nullptr);
    ~FileWindow() override;

    // Opens the file for reading; only QIODevice::ReadOnly is accepted.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 position) override;
    bool atEnd() const override;

    bool isShortRead() const { return m_shortRead; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
    qint64 m_filePosition = -1; // where the next read of m_file starts; -1: unknown
    bool m_shortRead = false;
};

} // namespace ferrow
