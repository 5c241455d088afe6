/*
 * Builds one logger on first use and returns it thereafter.
 */
#include "extension/ExtensionLogger.h"

namespace ferrow::provider {

const common::Logger &logger()
{
    static const common::Logger instance{QStringLiteral("Extension")};
    return instance;
}

} // namespace ferrow::provider
