#include "vorta/infra/LogFileBackend.h"

#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ferrow {

namespace {

// These two go to the standard output, not to the program's log.
void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

LogFileBackend::LogFileBackend(QString filePath)
    : m_filePath(std::move(filePath))
{
    open();
}

LogFileBackend::~LogFileBackend()
{
    close();
}

void LogFileBackend::open()
{
    close();
    // The log names the account's files: its folder is 0700 and the file 0600 from the start.
    if (!Paths::ensureDirectory(QFileInfo(m_filePath).absolutePath())) {
        print(QStringLiteral("Could not create a directory for storing log file."));
        return;
    }
    auto file = std::make_unique<QFile>(m_filePath);
    // Append mode makes the file when it is missing and never truncates one that is there.
    if (!SecureFile::open(*file, QIODevice::WriteOnly | QIODevice::Append)) {
        print(QStringLiteral("Could not create a file handle for writing to ") + m_filePath);
        return;
    }
    m_file = std::move(file);
}

void LogFileBackend::close()
{
    if (!m_file)
        return;
    m_file->flush();
    m_file->close();
    m_file.reset();
}

} // namespace ferrow
