#include "downloader/model/job/DownloadJob.h"

#include "core/Clock.h"

namespace ferrow {

QString stateDescription(DownloadJobState state)
{
    static const char *const Texts[] = {"initial", "preparing", "running", "canceling",
                                        "suspended", "completed", "resuming", "verifying"};
    const qint64 number = qint64(state);
    if (number < 0 || number >= qint64(std::size(Texts)))
        return QStringLiteral("unknown");
    return QString::fromLatin1(Texts[number]);
}

QString timestampText(const QDateTime &localTime)
{
    if (!localTime.isValid())
        return {};
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    return QString::asprintf("%d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
}

QString timestampText()
{
    return timestampText(Clock::shared()->now().toLocalTime());
}

DownloadJob::DownloadJob(QString ID, QString name)
    : m_ID(std::move(ID))
    , m_name(std::move(name))
{
}

DownloadJob::~DownloadJob() = default;

std::optional<Error> DownloadJob::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

QString DownloadJob::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void DownloadJob::setState(DownloadJobState state)
{
    m_state = state;
    Q_EMIT stateChanged(state);
}

void DownloadJob::setError(const std::optional<Error> &error)
{
    std::lock_guard lock(m_mutex);
    m_error = error;
}

void DownloadJob::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

void DownloadJob::setTotalBytesExpectedToWrite(qint64 bytes)
{
    m_totalBytesExpectedToWrite = bytes;
    Q_EMIT totalBytesExpectedToWriteChanged(bytes);
}

void DownloadJob::setTotalBytesWritten(qint64 bytes)
{
    m_totalBytesWritten = bytes;
    Q_EMIT totalBytesWrittenChanged(bytes);
}

void DownloadJob::setTotalCount(qint64 count)
{
    m_totalCount = count;
    Q_EMIT totalCountChanged(count, state());
}

} // namespace ferrow
