#include "RetryCounter.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace ferrow {

namespace {
constexpr double MaximumDelayMilliseconds = 180000.0;
}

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
    // Past the 54th retry the power alone exceeds the bound; keep it from growing without end.
    const double exponential = 1000.0 * std::pow(1.1, double(std::min<qint64>(count(), 1000)));
    return std::min(exponential + double(m_jitter()), MaximumDelayMilliseconds) / 1000.0;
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
