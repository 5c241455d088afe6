#include "vorta/infra/VORTATransportTimekeeper.h"

#include <chrono>

namespace ferrow {

VORTATransportTimekeeper::VORTATransportTimekeeper()
    : m_start(now())
{
}

void VORTATransportTimekeeper::beginMeasurement(VORTAMeasurementPointName name)
{
    m_measurementPoints.push_back({name, now(), 0});
}

double VORTATransportTimekeeper::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace ferrow
