#pragma once

#include <QFont>

#include <optional>

namespace ferrow {

class FontUtility
{
public:
    // `font` with fixed-width (tabular) digits, so that changing figures do not jitter; none
    // when the font cannot be had.
    static std::optional<QFont> withMonospacedDigits(const QFont &font);
};

} // namespace ferrow
