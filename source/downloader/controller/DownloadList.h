#pragma once

#include "downloader/model/job/DownloadQueue.h"

#include "core/UserNotifications.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace ferrow {

// The download list without its windows: it takes the jobs the user picks, runs one at a time in
// queue order, starts the next when the current one is suspended or completes, and tells the
// user about each completion (a notification) or failure (an alert). It watches the jobs itself,
// so the queue moves on whether or not a window shows them, and each job's end is announced
// once however many windows are open. Every download list window is a view of it.
//
// Main thread only. The program's list is shared(); the remote item chooser registers its jobs
// there.
class DownloadList : public QObject
{
    Q_OBJECT

public:
    // A critical alert; `dismissed` runs (main thread) once the user has closed it.
    struct Alert
    {
        QString messageText;
        QString informativeText;
    };
    using AlertPresenter = std::function<void(const Alert &alert, std::function<void()> dismissed)>;
    using NotificationSender = std::function<void(const UserNotification &notification)>;

    static const QString SuccessNotificationPrefix; // "Download.SuccessNotification_"

    DownloadList(DownloadQueue &queue, NotificationSender notifications, AlertPresenter alerts, QObject *parent = nullptr);
    ~DownloadList() override;

    // The program's list over DownloadQueue::shared(), made on first use. Its notifications go to
    // UserNotificationSender::shared(); its alerts only to the log until setAlertPresenter().
    static DownloadList &shared();
    void setAlertPresenter(AlertPresenter alerts);

    DownloadQueue &downloadQueue() { return m_queue; }
    // The jobs in list order.
    const DownloadQueue::Jobs &jobs() const { return m_queue.queue(); }
    // True for the first job of the queue.
    bool isCurrentJob(const DownloadJob &job) const;

    // Adds a job and starts it when no other job runs or waits. A job for an item already in the
    // list is refused with an alert. True when the job was taken.
    bool registerJob(std::shared_ptr<DownloadJob> job);
    // Removes the completed jobs.
    void clear();

Q_SIGNALS:
    // The jobs or their order changed: views show the list again.
    void jobsChanged();

private:
    void observe(const std::shared_ptr<DownloadJob> &job);
    void jobStateChange(const std::shared_ptr<DownloadJob> &job, DownloadJobState state);
    void startNextJob(const std::shared_ptr<DownloadJob> &job, DownloadJobState state);
    // Whether the error is a connection that could not be made or was lost.
    static bool isConnectionFailure(const Error &error);
    // The notice of a finished download, naming the file as it was saved.
    void notifyLocalNotification(const QString &savedName);

    DownloadQueue &m_queue;
    NotificationSender m_notifications;
    AlertPresenter m_alerts;
};

} // namespace ferrow
