#pragma once

#include "operation/MCSDirectItemMailOperation.h"

#include "core/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace ferrow {

// What one row of the progress list shows for a direct item mail: the files' names, the icon
// of the first file, a bar and a status text that follows the upload (the sizes and share
// sent, "processing" once all is sent, "finished", or "failed" with the reason). Status texts
// change at most every 0.1 s while sending; reports in between only store the counts. A row
// follows a mail that still waits in the queue until it has run. Main thread only.
class DirectItemMailProgressRow : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds UpdateInterval{100};
    static constexpr int Height = 60;

    explicit DirectItemMailProgressRow(std::shared_ptr<Clock> clock = {}, QObject *parent = nullptr);
    ~DirectItemMailProgressRow() override;

    // Shows the operation and follows it; a row shows one operation at a time.
    void configure(const std::shared_ptr<MCSDirectItemMailOperation> &operation);
    // Stops following and forgets the operation.
    void teardown();

    QString name() const { return m_name; }
    QString statusText() const { return m_statusText; }
    double fraction() const { return m_fraction; }
    bool isIndeterminate() const { return m_indeterminate; }
    // The first file, for its icon; empty without files.
    QUrl iconFile() const { return m_iconFile; }
    bool isObserving() const { return m_observing; }
    std::shared_ptr<MCSDirectItemMailOperation> operation() const { return m_operation.lock(); }

    // "Uploading… 1.0 MB / 3.0 MB (33%)": both sizes in the binary style (1024 bytes a KB).
    static QString progressText(qint64 sent, qint64 total);
    static QString byteCount(qint64 bytes);

Q_SIGNALS:
    void changed();

private:
    void startObserving(MCSDirectItemMailOperation *operation);
    void stopObserving();
    void refreshFromStoredCounts(const MCSDirectItemMailOperation &operation);
    void expectedTotalBytesChanged(qint64 bytes);
    void operatedTotalBytesChanged(qint64 bytes);
    void finishedChanged(bool finished);
    void executingChanged(bool executing);
    void showProgress(double fraction);
    // "3.0 MB / 3.0 MB (100%) Processing…": all is sent, the service works on it.
    QString processingText() const;

    std::shared_ptr<Clock> m_clock;
    std::weak_ptr<MCSDirectItemMailOperation> m_operation;
    QList<QMetaObject::Connection> m_connections;
    bool m_observing = false;
    bool m_hasRun = false;
    qint64 m_expectedTotalBytes = 0;
    qint64 m_operatedTotalBytes = 0;
    std::chrono::steady_clock::time_point m_lastUpdateTime;
    QString m_name;
    QString m_statusText;
    QUrl m_iconFile;
    double m_fraction = 0;
    bool m_indeterminate = false;
};

} // namespace ferrow
