#include "RetryCounter.h"

#include "TransferRetry.h"

#include <QLocale>
#include <QRandomGenerator>

namespace ferrow {

RetryCounter::RetryCounter(qint64 limit, Jitter jitter)
    : m_limit(limit)
    , m_jitter(std::move(jitter))
{
    if (!m_jitter)
        m_jitter = [] { return int(QRandomGenerator::global()->bounded(1001)); };
}

std::optional<MaximumRetriesError> RetryCounter::increment(const std::optional<Error> &error)
{
    std::lock_guard lock(m_mutex);
    ++m_count;
    if (m_count > m_limit)
        return MaximumRetriesError(error, m_limit);
    return std::nullopt;
}

void RetryCounter::reset()
{
    std::lock_guard lock(m_mutex);
    m_count = 0;
}

qint64 RetryCounter::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

double RetryCounter::retryDelay() const
{
    return kvt::TransferRetry::delaySeconds(count(), m_jitter());
}

QString RetryCounter::retryDescription() const
{
    return QStringLiteral("%1 / %2 retry after %3 seconds").arg(count()).arg(m_limit).arg(secondsText(retryDelay()));
}

QString RetryCounter::secondsText(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace ferrow
