#pragma once

#include <QString>

#include <memory>

class QFile;

namespace ferrow {

// One log file open for appending: its folder and the file are made when missing; an existing
// file is kept as it is.
class LogFileBackend
{
public:
    explicit LogFileBackend(QString filePath);
    ~LogFileBackend();
    LogFileBackend(const LogFileBackend &) = delete;
    LogFileBackend &operator=(const LogFileBackend &) = delete;

    const QString &filePath() const { return m_filePath; }
    bool isOpen() const { return m_file != nullptr; }
    // Flushes and closes the file.
    void close();

private:
    void open();

    QString m_filePath;
    std::unique_ptr<QFile> m_file;
};

} // namespace ferrow
