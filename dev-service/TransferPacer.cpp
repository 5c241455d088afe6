#include "TransferPacer.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <thread>

namespace ferrow::dev {

TransferPacer::TransferPacer(qint64 bytesPerSecond, Wait wait)
    : m_rate(std::max<qint64>(bytesPerSecond, 0))
    , m_wait(std::move(wait))
    , m_start(std::chrono::steady_clock::now())
{
    if (!m_wait) {
        m_wait = [](std::chrono::milliseconds duration) {
            std::this_thread::sleep_for(duration);
            return true;
        };
    }
}

bool TransferPacer::pace(qint64 bytes)
{
    if (m_rate == 0)
        return true;
    m_total += bytes;
    const auto due = std::chrono::milliseconds(m_total * 1000 / m_rate);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    if (due <= elapsed)
        return true;
    return m_wait(due - elapsed);
}

qint64 TransferPacer::parseRate(const QString &text)
{
    QString number = text.trimmed();
    qint64 unit = 1;
    if (number.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (number.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    else if (number.endsWith(QLatin1Char('G'), Qt::CaseInsensitive))
        unit = 1024 * 1024 * 1024;
    if (unit != 1)
        number.chop(1);
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    if (!ok || value < 0 || value > std::numeric_limits<qint64>::max() / unit)
        return -1;
    return value * unit;
}

} // namespace ferrow::dev
