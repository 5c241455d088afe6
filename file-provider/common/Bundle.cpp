#include "Bundle.h"

namespace ferrow::common {

QString Bundle::identifier()
{
    return QStringLiteral("com.brindlecove.ferrow.macos.fileprovider");
}

} // namespace ferrow::common
