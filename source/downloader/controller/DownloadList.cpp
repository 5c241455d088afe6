#include "downloader/controller/DownloadList.h"

#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QDateTime>
#include <QUuid>

FERROW_LOG_TAG("DownloadList");

namespace ferrow {

const QString DownloadList::SuccessNotificationPrefix = QStringLiteral("Download.SuccessNotification_");

namespace {

void logAlert(const DownloadList::Alert &alert, std::function<void()> dismissed)
{
    TLOG_WARN(QStringLiteral("alert without a presenter: %1").arg(alert.messageText));
    if (dismissed)
        dismissed();
}

// A job that holds the list: it lists, receives or checks what it received, or is about to go
// on with that (a folder job resuming moves on to listing or receiving by itself).
bool isActive(DownloadJobState state)
{
    return state == DownloadJobState::preparing || state == DownloadJobState::running
        || state == DownloadJobState::verifying || state == DownloadJobState::resuming;
}

} // namespace

DownloadList::DownloadList(DownloadQueue &queue, NotificationSender notifications, AlertPresenter alerts, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_notifications(std::move(notifications))
    , m_alerts(alerts ? std::move(alerts) : AlertPresenter(logAlert))
{
    for (const auto &job : m_queue.queue())
        observe(job);
}

DownloadList::~DownloadList() = default;

DownloadList &DownloadList::shared()
{
    // Kept for the run, like the queue it shows.
    static DownloadList *list = new DownloadList(
        DownloadQueue::shared(),
        [](const UserNotification &notification) { UserNotificationSender::shared().deliver(notification); }, {});
    return *list;
}

void DownloadList::setAlertPresenter(AlertPresenter alerts)
{
    m_alerts = alerts ? std::move(alerts) : AlertPresenter(logAlert);
}

bool DownloadList::isCurrentJob(const DownloadJob &job) const
{
    const auto current = m_queue.current();
    return current && current->ID() == job.ID();
}

void DownloadList::observe(const std::shared_ptr<DownloadJob> &job)
{
    std::weak_ptr<DownloadJob> weak = job;
    // Queued even for jobs that report on the main thread: each report is handled on its own,
    // after whatever call made it, with the state it reported.
    dispatchSignal(job.get(), &DownloadJob::stateChanged, this, [this, weak](DownloadJobState state) {
        if (auto reporting = weak.lock())
            jobStateChange(reporting, state);
    });
}

bool DownloadList::registerJob(std::shared_ptr<DownloadJob> job)
{
    TLOG_DEBUG(QStringLiteral("registerJob"));
    if (!job)
        return false;
    for (const auto &queued : m_queue.queue()) {
        if (queued->ID() == job->ID()) {
            TLOG_INFO(QStringLiteral("already exists job: %1").arg(job->name()));
            m_alerts({L10n::downloadJobDuplicateMessageText(), L10n::downloadJobDuplicateInformativeText()}, {});
            return false;
        }
    }
    m_queue.queue().push_back(job);
    observe(job);

    const auto current = m_queue.current();
    const bool waits = (current != job && isActive(current->state())) || !m_queue.waitingJobs(job->ID()).empty();
    if (!waits) {
        // The jobs before it follow it, in their order.
        while (m_queue.current() != job)
            m_queue.rotate();
        job->resume();
    }
    Q_EMIT jobsChanged();
    return true;
}

void DownloadList::clear()
{
    TLOG_DEBUG(QStringLiteral("clear"));
    for (const auto &job : m_queue.queue()) {
        if (job->state() == DownloadJobState::completed)
            disconnect(job.get(), nullptr, this, nullptr);
    }
    m_queue.removeCompletedJobs();
    Q_EMIT jobsChanged();
}

bool DownloadList::isConnectionFailure(const Error &error)
{
    if (error.domain() != Error::NetworkDomain)
        return false;
    switch (error.code()) {
    case Error::TimedOut:
    case Error::CannotFindHost:
    case Error::CannotConnectToHost:
    case Error::NetworkConnectionLost:
    case Error::DnsLookupFailed:
    case Error::NotConnectedToInternet:
    case Error::SecureConnectionFailed:
        return true;
    default:
        return false;
    }
}

void DownloadList::jobStateChange(const std::shared_ptr<DownloadJob> &job, DownloadJobState state)
{
    TLOG_DEBUG(QStringLiteral("\u26A1\uFE0F notify state <%1> from <%2>").arg(stateDescription(state), job->name()));
    if (state == DownloadJobState::canceling || state == DownloadJobState::resuming) {
        TLOG_DEBUG(QStringLiteral("canceling & resuming is an unstable state, do not notify"));
        return;
    }
    if (state == DownloadJobState::completed) {
        const std::optional<Error> error = job->error();
        if (error && !error->isCancellation()) {
            // The list goes on once the user has seen what went wrong.
            std::weak_ptr<DownloadJob> weak = job;
            // The advice to connect suits a connection that failed; an answer of the service (an
            // item gone, no right to it) says what happened by itself.
            const QString advice = isConnectionFailure(*error) ? L10n::itemTreeRetryAfterConnecting() : QString();
            m_alerts({error->localizedDescription(), advice}, [this, weak, state] {
                if (auto failed = weak.lock())
                    startNextJob(failed, state);
            });
            return;
        }
        // A job the user cancelled has nothing to announce.
        if (!error && !job->isCancelled())
            notifyLocalNotification(job->name());
    }
    startNextJob(job, state);
}

void DownloadList::startNextJob(const std::shared_ptr<DownloadJob> &job, DownloadJobState state)
{
    if (state != DownloadJobState::suspended && state != DownloadJobState::completed) {
        TLOG_DEBUG(QStringLiteral("ignore notified state %1").arg(stateDescription(state)));
        return;
    }
    const auto current = m_queue.current();
    if (current && current->ID() != job->ID()) {
        TLOG_INFO(QStringLiteral("different jobs (currentJob[%1] != changedJob[%2])").arg(current->name(), job->name()));
        return;
    }
    if (!m_queue.waitingJobs(job->ID()).empty()) {
        m_queue.rotate();
        for (std::size_t i = 0; i < m_queue.queue().size(); ++i) {
            const auto next = m_queue.current();
            const DownloadJobState nextState = next->state();
            if (nextState == DownloadJobState::initial || nextState == DownloadJobState::suspended) {
                TLOG_DEBUG(QStringLiteral("start job: %1").arg(next->name()));
                next->resume();
                break;
            }
            m_queue.rotate();
        }
    }
    Q_EMIT jobsChanged();
}

void DownloadList::notifyLocalNotification(const QString &savedName)
{
    TLOG_DEBUG(QStringLiteral("notifyLocalNotification"));
    UserNotification notification;
    notification.identifier = SuccessNotificationPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A notice without a title shows as an empty heading: it has one, and names the file as it
    // was saved (a clash with a file already there gives the saved copy another name).
    notification.title = L10n::downloadUserNotificationTitleSuccess();
    notification.subtitle = savedName;
    notification.informativeText = L10n::downloadUserNotificationInformativeTextSuccess();
    notification.playsDefaultSound = true;
    notification.deliveryDate = QDateTime::currentDateTime();
    if (m_notifications)
        m_notifications(notification);
}

} // namespace ferrow
