#pragma once

#include <QString>

namespace ferrow {

// Version of this build of the main program ("CFBundleShortVersionString" / "CFBundleVersion").
inline QString appShortVersion() { return QStringLiteral(FERROW_VERSION); }
inline QString appBuildVersion() { return QStringLiteral(FERROW_BUILD_NUMBER); }

} // namespace ferrow
