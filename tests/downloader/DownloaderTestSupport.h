#pragma once

#include "EndpointClientFixture.h"

#include "downloader/model/job/DownloadJob.h"
#include "downloader/model/job/DownloadServices.h"
#include "downloader/model/job/FileDownloadJob.h"

#include "FerrowRestClient.h"

#include "testing/ManualClock.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace ferrow::test {

// The states a job reported, in order, as its receivers on the main thread see them.
class StateLog : public QObject
{
public:
    explicit StateLog(DownloadJob &job);
    QList<qint64> states;
};

// A REST client signed in to a fresh local service, and the services file jobs use with it: a
// hand-driven clock, partial files and a destination in scratch folders, usage events recorded.
class DownloadFixture : public EndpointClientFixture
{
protected:
    void SetUp() override;

    std::shared_ptr<FileDownloadJob> fileJob(const QString &ID, const QString &name);
    // Starts the job and waits until it is completed.
    bool runToEnd(const std::shared_ptr<FileDownloadJob> &job);
    static bool reaches(const DownloadJob &job, qint64 state);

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
