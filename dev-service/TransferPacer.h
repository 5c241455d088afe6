#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

namespace ferrow::dev {

// Keeps one transfer at or below a rate (bytes per second): after each piece, pace() waits for
// as long as the bytes so far are ahead of the rate. A rate of 0 paces nothing. The service's
// storage uploads and downloads take one each (DevService::transferPacer()), so that a user of
// the local service can watch progress, pause and resume.
class TransferPacer
{
public:
    // Waits for the duration; false when the wait was cut short (the service stops).
    using Wait = std::function<bool(std::chrono::milliseconds)>;

    explicit TransferPacer(qint64 bytesPerSecond = 0, Wait wait = {});

    // `bytes` more went through; false when the wait was cut short.
    bool pace(qint64 bytes);
    qint64 bytesPerSecond() const { return m_rate; }

    // "500K", "2M", "1G" (binary multiples) or a plain number of bytes per second; -1 for text
    // that is none of these.
    static qint64 parseRate(const QString &text);

private:
    qint64 m_rate;
    Wait m_wait;
    std::chrono::steady_clock::time_point m_start;
    qint64 m_total = 0;
};

} // namespace ferrow::dev
