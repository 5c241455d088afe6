/*
 * Checks the layering of a source tree against a plain text table of path prefixes and levels.
 * readTable turns the table into rows, and the other steps work on those rows or on the prefix and
 * level pairs taken from them. findUpwardIncludes walks the top folders of the product rows,
 * resolves the includes it finds to files of the tree and compares the levels of both ends.
 * compareLevels sets the table against the drawing that readLevelDrawing takes from a Markdown
 * text. An unreadable table or drawing ends in an exception, whereas broken rules and differences
 * come back as lists.
 */
#include "IncludeLevels.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace layout {
namespace {

    bool isCode(const fs::path &path)
    {
        const std::string extension = path.extension().string();
        return extension == ".h" || extension == ".cpp";
    }

    // The slash in front keeps a folder such as "source/gui/" from matching. Paths must be
    // relative to the root and use forward slashes, as generic() writes them.
    bool insideUi(const std::string &relative)
    {
        return relative.find("/ui/") != std::string::npos;
    }

    // A text shorter than the prefix simply compares unequal, because compare() cuts the count at
    // the end of the text.
    bool startsWith(const std::string &text, const std::string &prefix)
    {
        return text.compare(0, prefix.size(), prefix) == 0;
    }

    // The row that holds a file (the longest matching prefix), or none.
    const Row *rowOf(const Table &table, const std::string &relative)
    {
        // The result points into the table, so it is valid as long as the table is neither changed
        // nor destroyed. Of two rows with the same prefix the first is kept, because a later one
        // must be strictly longer.
        const Row *found = nullptr;
        for (const Row &row : table) {
            if (startsWith(relative, row.prefix) && (!found || row.prefix.size() > found->prefix.size()))
                found = &row;
        }
        return found;
    }

    // The include roots of the table: its rows marked "root", without their last "/".
    std::vector<std::string> includeRoots(const Table &table)
    {
        std::vector<std::string> roots;
        for (const Row &row : table) {
            if (row.root)
                roots.push_back(row.prefix.substr(0, row.prefix.find_last_not_of('/') + 1));
        }
        return roots;
    }

    // The first folders of the product's rows, in the table's order.
    std::vector<std::string> productFolders(const Table &table)
    {
        std::vector<std::string> folders;
        for (const Row &row : table) {
            const std::size_t slash = row.prefix.find('/');
            if (row.level < 0 || slash == std::string::npos)
                continue;
            const std::string folder = row.prefix.substr(0, slash);
            // "libraries/support/" and "libraries/wormhole/" both give "libraries", which must be
            // listed once: a second entry would scan the folder again and report its violations
            // twice.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        }
        return folders;
    }

    // Whether a file belongs to a library without widgets: its row has no "widgets" mark and
    // it lies outside ui/ folders.
    bool withoutWindows(const Table &table, const std::string &relative)
    {
        const Row *row = rowOf(table, relative);
        // A file that no row holds gives false here, so the rule about windows is not applied to
        // it.
        return row && !row->widgets && !insideUi(relative);
    }

    // Whether an include climbs out of a folder with "..".
    bool climbs(const std::string &spelled)
    {
        // Compared part by part, so "a/../b.h" climbs but a name that merely contains two dots,
        // such as "a..b.h", does not.
        for (const auto &part : fs::path(spelled))
            if (part == "..")
                return true;
        return false;
    }

    // Whether an include that names no file is the project's: a quoted one (but the meta-object
    // code that moc writes into the build folder), or one in angle brackets that begins with a
    // folder of an include root ("application/…"), which no system or Qt header does.
    bool isProjectInclude(
        const fs::path &root, const std::vector<std::string> &roots, bool quoted, const std::string &spelled)
    {
        if (quoted)
            return fs::path(spelled).extension() != ".moc";
        const std::size_t slash = spelled.find('/');
        if (slash == std::string::npos)
            return false;
        for (const std::string &includeRoot : roots) {
            // <sys/stat.h> is left alone as long as no include root has a folder "sys", while
            // <application/Gone.h> is taken for the project's when "application" exists below a
            // root, even though the file does not.
            if (fs::is_directory(root / includeRoot / spelled.substr(0, slash)))
                return true;
        }
        return false;
    }

    // The level of the longest row that holds the row of this prefix, or -1.
    int enclosingLevel(const LevelTable &table, const std::string &prefix)
    {
        int level = -1;
        std::size_t longest = 0;
        for (const auto &[other, value] : table) {
            // The other prefix must be strictly shorter, so a row does not enclose itself. With
            // "libraries/" at 1 and "libraries/support/" at 2, the row "libraries/support/hosts/"
            // gets 2, from the longer of the two.
            if (other.size() < prefix.size() && other.size() > longest && startsWith(prefix, other)) {
                level = value;
                longest = other.size();
            }
        }
        return level;
    }

    // Table prefixes are compared as text, so paths must first lose their "." parts and take
    // forward slashes on any platform.
    std::string generic(const fs::path &path)
    {
        return path.lexically_normal().generic_string();
    }

} // namespace

Table readTable(const fs::path &file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    Table table;
    std::string line;
    // The number goes up in the loop header, so lines skipped by "continue" are counted too and an
    // error names the line as an editor shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        // Without a "#", find() gives npos and substr() keeps the whole line.
        std::istringstream fields(line.substr(0, line.find('#')));
        Row row;
        if (!(fields >> row.prefix))
            continue;
        const auto bad = [&] {
            return std::runtime_error(
                file.string() + ":" + std::to_string(number) + ": not \"<prefix> <level> [root] [widgets]\": " + line);
        };
        std::string level;
        if (!(fields >> level))
            throw bad();
        // For "-" the row keeps its default level of -1.
        if (level != "-") {
            // Tested before std::stoi, which would read "5x" as 5 and accept "-1", the value kept
            // for folders outside the product.
            if (level.empty() || level.find_first_not_of("0123456789") != std::string::npos)
                throw bad();
            row.level = std::stoi(level);
        }
        std::string mark;
        while (fields >> mark) {
            if (mark == "root")
                row.root = true;
            else if (mark == "widgets")
                row.widgets = true;
            else
                throw bad();
        }
        table.push_back(row);
    }
    return table;
}

LevelTable readLevelTable(const fs::path &file)
{
    LevelTable levels;
    for (const Row &row : readTable(file))
        levels.emplace_back(row.prefix, row.level);
    return levels;
}

// Passes through three states: before the heading, between the heading and the opening fence, and
// inside the block. The closing fence returns the result, so a block that is not closed ends in
// the exception just as a missing heading does.
LevelTable readLevelDrawing(const fs::path &markdown)
{
    std::ifstream in(markdown);
    if (!in)
        throw std::runtime_error("cannot read " + markdown.string());
    // The left column ends where the descriptions begin.
    constexpr std::size_t LeftColumn = 40;
    static const std::regex numbered(R"re(^\s*(\d+)\s)re");
    LevelTable drawing;
    std::string line;
    bool inSection = false;
    bool inBlock = false;
    int level = -1;
    while (std::getline(in, line)) {
        if (!inSection) {
            inSection = line == "## Libraries and levels";
            continue;
        }
        // A fence must begin the line; text after it, such as a language name, is accepted.
        if (line.rfind("```", 0) == 0) {
            if (inBlock)
                return drawing;
            inBlock = true;
            continue;
        }
        if (!inBlock)
            continue;
        std::smatch match;
        // A line without a number keeps the level of the line above it, which lets one level run
        // over several lines.
        if (std::regex_search(line, match, numbered))
            level = std::stoi(match[1].str());
        // The cut keeps folder names mentioned in the descriptions from being read as part of the
        // drawing.
        std::istringstream words(line.substr(0, LeftColumn));
        std::string word;
        while (words >> word) {
            if (level >= 0 && (word.back() == '/' || word.ends_with(".cpp")))
                drawing.emplace_back(word, level);
        }
    }
    throw std::runtime_error(markdown.string() + ": no drawing below \"## Libraries and levels\"");
}

// Works in two passes, because each side can hold something the other lacks: first the drawn
// folders are looked up in the table, then the table's rows are looked for in the drawing. A drawn
// folder that no row covers is reported with -1 as the table's level.
std::vector<std::string> compareLevels(const LevelTable &table, const LevelTable &drawing)
{
    std::vector<std::string> differences;
    for (const auto &[folder, level] : drawing) {
        const int expected = levelOf(table, folder);
        if (expected != level)
            differences.push_back(
                folder + " is drawn at level " + std::to_string(level) + ", the table says " + std::to_string(expected));
    }
    for (const auto &[prefix, level] : table) {
        if (level < 0)
            continue; // outside the product: not drawn
        // A row inside a row of the same level only marks a part of it.
        const bool marksOnly = enclosingLevel(table, prefix) == level;
        // A row counts as drawn when a folder at or below it is drawn at its level: "libraries/"
        // at 1 is satisfied by "libraries/wormhole/" at 1.
        const bool drawn = std::any_of(drawing.begin(), drawing.end(),
            [&](const auto &row) { return row.second == level && row.first.rfind(prefix, 0) == 0; });
        if (!drawn && !marksOnly)
            differences.push_back(prefix + " (level " + std::to_string(level) + ") is not drawn");
    }
    return differences;
}

// With "source/" at 5 and "source/app/" at 7, "source/app/StandardServices.cpp" gets 7 whatever
// the order of the rows. A row marked "-" and no row at all both give -1.
int levelOf(const LevelTable &levels, const std::string &relative)
{
    int level = -1;
    std::size_t longest = 0;
    for (const auto &[prefix, value] : levels) {
        if (relative.compare(0, prefix.size(), prefix) == 0 && prefix.size() > longest) {
            level = value;
            longest = prefix.size();
        }
    }
    return level;
}

std::vector<Violation> findUpwardIncludes(const fs::path &root, const Table &table)
{
    // Group 1 holds a quoted name and group 2 one in angle brackets; which of them matched tells
    // the two forms apart later. The "#" must come first on its line, so an include behind "//" is
    // not seen.
    static const std::regex includeLine(R"re(^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>))re");
    LevelTable levels;
    for (const Row &row : table)
        levels.emplace_back(row.prefix, row.level);
    const std::vector<std::string> roots = includeRoots(table);
    std::vector<Violation> found;
    for (const std::string &top : productFolders(table)) {
        // A folder the table names may be absent, so a tree holding just some of the folders can
        // be checked.
        if (!fs::is_directory(root / top))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isCode(entry.path()))
                continue;
            const std::string file = generic(fs::relative(entry.path(), root));
            const int level = levelOf(levels, file);
            // Without a level there is nothing to compare, so the file is reported once and its
            // includes are not read.
            if (level < 0) {
                found.push_back({file, {}, {}, "lies in no row of the table"});
                continue;
            }
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch match;
                if (!std::regex_search(line, match, includeLine))
                    continue;
                const bool quoted = match[1].matched;
                const std::string spelled = quoted ? match[1].str() : match[2].str();
                // Comes before the search for the file, so a climbing include is reported even
                // when it leads to an existing header.
                if (climbs(spelled)) {
                    found.push_back({file, spelled, {}, "climbs with \"..\""});
                    continue;
                }
                std::string target;
                const fs::path beside = entry.path().parent_path() / spelled;
                // A quoted name is looked for beside the including file first, then below the
                // include roots in the table's order, where the first hit wins. A name in angle
                // brackets skips the first step.
                if (quoted && fs::is_regular_file(beside)) {
                    target = generic(fs::relative(beside, root));
                } else {
                    for (const std::string &includeRoot : roots) {
                        const fs::path candidate = root / includeRoot / spelled;
                        if (fs::is_regular_file(candidate)) {
                            target = generic(fs::relative(candidate, root));
                            break;
                        }
                    }
                }
                if (target.empty()) {
                    if (isProjectInclude(root, roots, quoted, spelled))
                        found.push_back({file, spelled, {}, "names no file"});
                    continue; // otherwise a header of Qt, the system or a library
                }
                const int targetLevel = levelOf(levels, target);
                // The rules form a chain, so one include gives at most one violation and the order
                // decides which. Files of the same level may include each other unless one of the
                // two later rules applies.
                if (targetLevel > level)
                    found.push_back({file, spelled, target, "names a higher level"});
                else if (withoutWindows(table, file) && insideUi(target))
                    found.push_back({file, spelled, target, "logic names a window's file"});
                else if (file.rfind("source/", 0) != 0 && target.rfind("source/", 0) == 0)
                    found.push_back({file, spelled, target, "reaches into the main program"});
            }
        }
    }
    return found;
}

} // namespace layout
