#pragma once

#include "model/MCSVolume.h"

#include <vector>

namespace ferrow {

// Where the recently opened volumes are kept between runs.
class VolumeHistoryBackend
{
public:
    virtual ~VolumeHistoryBackend() = default;
    virtual void save(const std::vector<MCSVolume> &volumes) = 0;
    // The stored list, in stored order; empty when nothing readable is stored.
    virtual std::vector<MCSVolume> load() = 0;
};

} // namespace ferrow
