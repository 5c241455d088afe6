#pragma once

#include <QString>

namespace ferrow::testing {

// In a sanitizer build (scripts/test --sanitize), the programs a test starts (the local service,
// the file provider, the helpers) are checked as well, but a test often reads their output only
// when something goes wrong, or not at all. collectChildSanitizerReports() points the sanitizer
// reports of every process started from here on into a folder below reportRoot;
// childSanitizerReports() returns what they reported, empty if nothing (or if this is no
// sanitizer build). The test main fails the test program when it is not empty.
void collectChildSanitizerReports(const QString &reportRoot);
QString childSanitizerReports();

} // namespace ferrow::testing
