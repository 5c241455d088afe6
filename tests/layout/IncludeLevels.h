#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The layers of the tree, lowest first, and the check that every include of the
// product's code points down them (see docs/architecture.md, "Libraries and
// levels").
namespace layout {

// Folders (ending in "/") or files, relative to the tree's root, and their levels; the
// longest matching prefix wins.
using LevelTable = std::vector<std::pair<std::string, int>>;

// Where the build and this check take the levels from, relative to the tree's root.
inline constexpr const char *LevelTableFile = "cmake/FerrowLevels.txt";

// One row of the levels file: a folder (ending in "/") or file, its level (-1 for "-", the
// folders outside the product) and its marks.
struct Row {
    std::string prefix;
    int level = -1;
    bool root = false; // an include root: its headers are included by their path below it
    bool widgets = false; // its files may use widgets outside ui/ folders
    bool operator==(const Row &) const = default;
};
using Table = std::vector<Row>;

// The rows of a levels file: one "<prefix> <level> [root] [widgets]" a line, the level a number
// or "-", "#" comments and blank lines aside. Throws std::runtime_error naming the line when
// the file cannot be read or a line is not of that form.
Table readTable(const std::filesystem::path &file);

// The prefixes and levels of a levels file's rows (readTable).
LevelTable readLevelTable(const std::filesystem::path &file);

// The folders the drawing of the levels names (the first block of code after the heading
// "## Libraries and levels" of docs/architecture.md): a row " <level>  <folder> ..." and the
// rows below it without a number, the words of the left column that end in "/" or ".cpp".
// Throws std::runtime_error when the file or the drawing is missing.
LevelTable readLevelDrawing(const std::filesystem::path &markdown);

// Where a drawing and a table disagree, one line each: a folder drawn at another level than the
// table gives it, or a row of the table that no folder of its level in the drawing begins with.
std::vector<std::string> compareLevels(const LevelTable &table, const LevelTable &drawing);

struct Violation {
    std::string file; // relative to the tree's root
    std::string include; // as written
    std::string target; // the file it names, relative to the root; empty when it names none
    std::string rule; // which rule it breaks
};

// The level of a file of the product's code, or -1 for a file no row covers or one outside the
// product (tests, benchmarks, generated files).
int levelOf(const LevelTable &levels, const std::string &relative);

// Every .h and .cpp below the folders of the table's product rows (their first folders) that
// breaks a rule:
// - it lies in no row of the table (its include is empty);
// and every include of those files, quoted or in angle brackets, that breaks one:
// - it climbs with "..": an include is spelled from an include root or from the file's own
//   folder down, so that the compiler finds only the headers of the libraries it links;
// - it names a file of a higher level;
// - a file outside a ui/ folder, in a row without the "widgets" mark, names a file inside one
//   (logic never includes windows);
// - a file outside source/ names a file of source/ (the other programs and the
//   shared libraries never reach into the main program);
// - it is the project's and names no file: a quoted include (but the meta-object
//   code moc generates, "<name>.moc") or one in angle brackets whose first folder is
//   a folder of an include root of the table.
std::vector<Violation> findUpwardIncludes(const std::filesystem::path &root, const Table &table);

} // namespace layout
