#pragma once

namespace ferrow::model {

// Version of the stored (archived) forms of model records. Bump when a stored form changes in a
// way older readers cannot take.
inline constexpr int ArchiveVersion = 1;

} // namespace ferrow::model
