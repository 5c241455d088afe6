#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace ferrow::log {

// The rolling log files of one program in its log folder, one file a day named
// "<baseName>_yyyy-MM-dd.log" (the file logger's daily sink names them so). Keeps track of how
// many files may stay and deletes the oldest beyond that.
class LogFiles
{
public:
    static constexpr int DefaultMaximumNumberOfLogFiles = 7;

    LogFiles(QString folder, QString baseName);

    const QString &folder() const { return m_folder; }
    const QString &baseName() const { return m_baseName; }
    int maximumNumberOfLogFiles() const { return m_maximumNumberOfLogFiles; }
    // 0 keeps every file.
    void setMaximumNumberOfLogFiles(int count);

    // "<folder>/<baseName>.log": the name the daily names are derived from.
    QString baseFilePath() const;
    // The path of the file of `date`.
    QString filePath(QDate date) const;
    // The log files now in the folder, newest first. Other files are never listed.
    QStringList sortedLogFilePaths() const;
    // Deletes the oldest log files until at most maximumNumberOfLogFiles() remain; `current`,
    // the file being written, always stays even if its date is not the newest (clock set
    // back). Answers the deleted paths.
    QStringList deleteOldLogFiles(const QString &current = {}) const;

private:
    QString m_folder;
    QString m_baseName;
    int m_maximumNumberOfLogFiles = DefaultMaximumNumberOfLogFiles;
};

// The user's log folder of `programName`: "$XDG_STATE_HOME/<programName>/Logs/" (XDG_STATE_HOME
// defaulting to "~/.local/state"), where macOS programs use "~/Library/Logs/<programName>/".
// Ends with a slash.
QString defaultLogFolder(const QString &programName);

} // namespace ferrow::log
