#include "FontUtility.h"

namespace ferrow {

std::optional<QFont> FontUtility::withMonospacedDigits(const QFont &font)
{
    QFont result = font;
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    result.setFeature(QFont::Tag("tnum"), 1);
#endif
    // Before Qt 6.7 font features cannot be chosen; the sans-serif faces of the desktop draw
    // their digits at one width by default, so the font serves as it is.
    return result;
}

} // namespace ferrow
