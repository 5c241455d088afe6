#include "DisplayText.h"

namespace ferrow {

bool isControlOrBidi(QChar c)
{
    const char16_t u = c.unicode();
    const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
    const bool layout = u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x2028 && u <= 0x202e)
                        || (u >= 0x2066 && u <= 0x2069);
    return control || layout;
}

} // namespace ferrow
