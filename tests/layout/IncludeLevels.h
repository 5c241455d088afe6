#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The layers of the tree, lowest first, and the check that every include of the
// product's code points down them (see docs/architecture.md, "Libraries and
// levels").
namespace layout {

struct Violation {
    std::string file; // relative to the tree's root
    std::string include; // as written
    std::string target; // the file it names, relative to the root
    std::string rule; // which rule it breaks
};

// The level of a file of the product's code, or -1 for a file the rule does not
// cover (tests, benchmarks, the local service, generated files).
int levelOf(const std::string &relative);

// Every quoted include of the product's code under root that breaks a rule:
// - it names a file of a higher level;
// - a file outside a ui/ folder names a file inside one (logic never includes
// windows);
// - a file outside source/ names a file of source/ (the other programs and the
// shared libraries
//   never reach into the main program).
std::vector<Violation> findUpwardIncludes(const std::filesystem::path &root);

} // namespace layout
