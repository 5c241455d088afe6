#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace ferrow {

enum class VORTAMeasurementPointName { resolveDownloadPath, waitEnableDownloading, waitFinishUploading, modalOpenPanel };

// The start of a transfer and named points measured during it, in seconds of a monotonic clock.
class VORTATransportTimekeeper
{
public:
    struct MeasurementPoint
    {
        VORTAMeasurementPointName name;
        double start = 0;
        double end = 0; // 0 until ended
    };

    VORTATransportTimekeeper();

    double start() const { return m_start; }
    const std::vector<MeasurementPoint> &measurementPoints() const { return m_measurementPoints; }
    void beginMeasurement(VORTAMeasurementPointName name);

private:
    static double now();

    double m_start = 0;
    std::vector<MeasurementPoint> m_measurementPoints;
};

} // namespace ferrow
