#include "TransferRetry.h"

#include <algorithm>
#include <cmath>

namespace kvt {

namespace {
constexpr double MaximumDelayMilliseconds = 180000.0;
}

TransferRetry::Failure TransferRetry::failureOf(int status)
{
    if (status == 404)
        return Failure::forgotten;
    if (status >= 400 && status <= 499 && status != 408 && status != 429)
        return Failure::refused;
    return Failure::transient; // transport failures, 5xx, 408, 429
}

double TransferRetry::delaySeconds(qint64 count, int spreadMilliseconds)
{
    // Past the 54th retry the power alone exceeds the bound; keep it from growing without end.
    const double exponential = 1000.0 * std::pow(1.1, double(std::min<qint64>(count, 1000)));
    return std::min(exponential + double(spreadMilliseconds), MaximumDelayMilliseconds) / 1000.0;
}

} // namespace kvt
