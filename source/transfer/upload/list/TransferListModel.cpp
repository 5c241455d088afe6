#include "TransferListModel.h"

#include "transfer/upload/model/UploadError.h"
#include "transfer/upload/queue/UploadJobQueue.h"

#include "support/AppNotification.h"
#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>

FERROW_LOG_TAG("TransferListModel");

namespace ferrow {

TransferListModel &TransferListModel::shared()
{
    static TransferListModel *const model =
        new TransferListModel(UploadJobQueue::shared(), NotificationCenter::defaultCenter(),
                              [](const UserNotification &notice) { UserNotificationSender::shared().deliver(notice); });
    return *model;
}

TransferListModel::TransferListModel(UploadJobQueue &queue, NotificationCenter &center, Deliver deliver, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_center(center)
    , m_deliver(std::move(deliver))
{
    const auto changed = [this](const Notification &) { Q_EMIT rowsChanged(); };
    for (const QString &name : {AppNotification::appendUploadJob(), AppNotification::removeUploadJob(),
                                AppNotification::rotateJobQueue()}) {
        m_observers.push_back(m_center.addObserver(name, this, changed, NotificationCenter::Delivery::ContextThread));
    }
    // Taken on the job's queue, at the finish itself: the queue still lists the job and its
    // state is the one that finished (by the time the main thread gets to it, the job may have
    // been continued or cancelled). Handled on the main thread.
    QPointer<TransferListModel> self(this);
    m_observers.push_back(m_center.addObserver(
        AppNotification::finishUploadJob(), this,
        [self, &queue](const Notification &notification) {
            TLOG_INFO(QStringLiteral("didReceiveUploadJobFinished"));
            std::shared_ptr<UploadJob> job = queue.find(notification.object);
            std::optional<Finish> finish;
            if (job)
                finish = Finish{job, job->isSuspended(), job->error()};
            dispatchMain([self, finish] {
                if (self)
                    self->jobFinished(finish);
            });
        }));
}

TransferListModel::~TransferListModel()
{
    for (const ObserverToken &token : m_observers)
        m_center.removeObserver(token);
}

int TransferListModel::rowCount() const
{
    return m_queue.count();
}

std::shared_ptr<UploadJob> TransferListModel::job(int row) const
{
    return m_queue.job(row);
}

std::optional<UserNotification> TransferListModel::notificationFor(const UploadJob &job)
{
    return notificationFor(job.name(), job.isSuspended(), job.error());
}

std::optional<UserNotification> TransferListModel::notificationFor(const QString &name, bool suspended,
                                                                   const std::optional<Error> &error)
{
    if (suspended || UploadError::isCancelByUser(error))
        return std::nullopt;
    UserNotification notice;
    notice.deliveryDate = QDateTime::currentDateTimeUtc();
    notice.identifier = QStringLiteral("upload") + QStringLiteral(".success.")
                        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    notice.playsDefaultSound = true;
    notice.subtitle = name;
    if (error) {
        notice.informativeText = error->localizedDescription();
        notice.title = L10n::transferUploadUserNotificationTitleFailure();
    } else {
        notice.title = L10n::transferUploadUserNotificationTitleSuccess();
    }
    return notice;
}

void TransferListModel::jobFinished(const std::optional<Finish> &finish)
{
    Q_EMIT rowsChanged();
    if (!finish) {
        LOG_ERROR(QStringLiteral("unexpected"));
        return;
    }
    if (finish->suspended) {
        // A job added while this one was being paused waits for no one: the list moves on to it.
        if (m_queue.takeWaitingAfterPause(finish->job)) {
            m_queue.rotate();
            return;
        }
        // Paused by the user (or out of retries): the queue stays on it until it is continued.
        LOG_INFO(QStringLiteral("ignore suspended"));
        return;
    }
    if (const auto notice = notificationFor(finish->job->name(), false, finish->error); notice && m_deliver)
        m_deliver(*notice);
    // A queue that moved on meanwhile (a job was added and started) is not turned away from the
    // job it runs now.
    if (m_queue.current() == finish->job)
        m_queue.rotate();
}

} // namespace ferrow
