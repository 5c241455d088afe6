#pragma once

#include "EndpointClientFixture.h"

#include "downloader/model/job/DownloadJob.h"
#include "downloader/model/job/DownloadServices.h"
#include "downloader/model/job/FileDownloadJob.h"
#include "downloader/model/job/FolderDownloadJob.h"

#include "FerrowRestClient.h"

#include "core/Log.h"
#include "testing/ManualClock.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrow::test {

// Every log line written while it is registered.
class CapturedLog : public log::Logger
{
public:
    void logMessage(const log::LogMessage &message) override;
    QStringList lines() const;

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// The states a job reported, in order, as the download list on the main thread sees them.
class StateLog : public QObject
{
public:
    explicit StateLog(DownloadJob &job);
    QList<DownloadJobState> states;
};

// A REST client signed in to a fresh local service, and the services file jobs use with it: a
// hand-driven clock, partial files and a destination in scratch folders, usage events recorded.
class DownloadFixture : public EndpointClientFixture
{
protected:
    void SetUp() override;

    std::shared_ptr<FileDownloadJob> fileJob(const QString &ID, const QString &name);
    std::shared_ptr<FolderDownloadJob> folderJob(const QString &ID, const QString &name);
    // Runs the event loop until `done`, moving the hand-driven clock through the pauses of a
    // folder job (while it lists or resumes) as they come; their lengths go to `pauses`. The
    // bound, scaled as every wait's (TestSupport.h), is shared by all the waits between pauses.
    [[nodiscard]] bool drive(const DownloadJob &job, const std::function<bool()> &done,
               std::vector<std::chrono::milliseconds> *pauses = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A folder job waits on the clock.
    bool pausing(const DownloadJob &job) const;
    // Ends a folder job for good and waits until its worker is gone.
    [[nodiscard]] bool settle(const std::shared_ptr<FolderDownloadJob> &job);
    // Everything below `root`, relative, folders ending in "/", in name order.
    static QStringList tree(const QString &root);
    // Starts the job and waits until it is completed.
    bool runToEnd(const std::shared_ptr<FileDownloadJob> &job);
    [[nodiscard]] static bool reaches(const DownloadJob &job, DownloadJobState state);

    // Puts a file into the home folder through the service's multipart upload; its identifier.
    QString upload(const QString &name, const QByteArray &bytes);
    static QByteArray demoBytes(const QString &relative);
    static QByteArray randomBytes(qsizetype size);
    QByteArray destinationBytes(const QString &name) const;
    QStringList destinationNames() const;
    QStringList partialFiles() const;
    // The GET requests of download URLs so far.
    std::vector<dev::LoggedRequest> downloads();

    kvt::FerrowRestClient m_callbacks{m_client};
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    DownloadServices m_services;
    QString m_destination;
    QList<QPair<QString, QVariantMap>> m_events;
    QNetworkAccessManager m_http;
};

} // namespace ferrow::test
