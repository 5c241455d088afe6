#pragma once

#include "transfer/upload/model/TransferJob.h"

#include "core/NotificationCenter.h"
#include "core/UserNotifications.h"

#include <QObject>

#include <functional>
#include <memory>

namespace ferrow {

class UploadJobQueue;

// The transfer list without its window: the rows are the queue's jobs, and the model closes the
// queue's loop. When the current job has finished it tells the user (a user notification,
// none for a job the user cancelled or paused) and turns the queue to the next job, exactly once
// per finished job however many list windows are open or were opened; windows only show it.
// Lives on the main thread.
class TransferListModel : public QObject
{
    Q_OBJECT

public:
    using Deliver = std::function<void(const UserNotification &)>;

    // The program's list, over UploadJobQueue::shared(), delivering through
    // UserNotificationSender::shared().
    static TransferListModel &shared();

    TransferListModel(UploadJobQueue &queue, NotificationCenter &center, Deliver deliver, QObject *parent = nullptr);
    ~TransferListModel() override;

    UploadJobQueue &queue() const { return m_queue; }
    NotificationCenter &center() const { return m_center; }
    int rowCount() const;
    // None for a row the queue no longer has.
    std::shared_ptr<UploadJob> job(int row) const;

    // The notice for a finished job; none for one that sends none (suspended, or cancelled by
    // the user). Its identifier is "upload.success." and a new UUID, for failures too.
    static std::optional<UserNotification> notificationFor(const UploadJob &job);
    static std::optional<UserNotification> notificationFor(const QString &name, bool suspended,
                                                           const std::optional<Error> &error);

Q_SIGNALS:
    // The rows changed (a job was added, removed, the queue turned or a job finished).
    void rowsChanged();

private:
    // A finish as it was when it happened.
    struct Finish
    {
        std::shared_ptr<UploadJob> job;
        bool suspended = false;
        std::optional<Error> error;
    };
    void jobFinished(const std::optional<Finish> &finish);

    UploadJobQueue &m_queue;
    NotificationCenter &m_center;
    Deliver m_deliver;
    std::vector<ObserverToken> m_observers;
};

} // namespace ferrow
