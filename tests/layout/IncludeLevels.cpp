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

    // Where an include is looked for besides the including file's own folder (for a quoted
    // one): the include roots of the product's libraries.
    const std::vector<std::string_view> &includeRoots()
    {
        static const std::vector<std::string_view> roots = {
            "platform",
            "sdk",
            "libraries",
            "source",
            "file-provider",
            "file-provider-action",
            "FerrowFinderSync",
            "FerrowAuthenticator/Source/core",
            "FerrowAuthenticator/Source/ui",
            "unarchiver/core",
            "unarchiver/ui",
            "launcher/core",
        };
        return roots;
    }

    bool isCode(const fs::path &path)
    {
        const std::string extension = path.extension().string();
        return extension == ".h" || extension == ".cpp";
    }

    bool insideUi(const std::string &relative)
    {
        return relative.find("/ui/") != std::string::npos;
    }

    // Whether a file belongs to a library without widgets: the shared libraries (their ui/ folders
// aside), the SDK, the platform's core, the file provider, and each subsystem of the main program
// that keeps its windows in a ui/ folder of its own.
bool withoutWindows(const fs::path &root, const std::string &relative)
{
    for (std::string_view prefix : {"libraries/", "sdk/", "platform/core/", "file-provider/"}) {
        if (relative.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    if (relative.compare(0, 7, "source/") != 0)
        return false;
    const std::size_t slash = relative.find('/', 7);
    return slash != std::string::npos && fs::is_directory(root / relative.substr(0, slash) / "ui");
}

// Whether an include that names no file is the project's: a quoted one (but the meta-object
// code that moc writes into the build folder), or one in angle brackets that begins with a
// folder of an include root ("application/…"), which no system or Qt header does.
bool isProjectInclude(const fs::path &root, bool quoted, const std::string &spelled)
{
    if (quoted)
        return fs::path(spelled).extension() != ".moc";
    const std::size_t slash = spelled.find('/');
    if (slash == std::string::npos)
        return false;
    for (std::string_view includeRoot : includeRoots()) {
        if (fs::is_directory(root / includeRoot / spelled.substr(0, slash)))
            return true;
    }
    return false;
}

std::string generic(const fs::path &path)
    {
        return path.lexically_normal().generic_string();
    }

} // namespace

LevelTable readLevelTable(const fs::path &file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    LevelTable table;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string prefix;
        if (!(fields >> prefix))
            continue;
        int level = -1;
        std::string rest;
        if (!(fields >> level) || level < 0 || (fields >> rest))
            throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": not \"<prefix> <level>\": " + line);
        table.emplace_back(prefix, level);
    }
    return table;
}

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
        if (line.rfind("```", 0) == 0) {
            if (inBlock)
                return drawing;
            inBlock = true;
            continue;
        }
        if (!inBlock)
            continue;
        std::smatch match;
        if (std::regex_search(line, match, numbered))
            level = std::stoi(match[1].str());
        std::istringstream words(line.substr(0, LeftColumn));
        std::string word;
        while (words >> word) {
            if (level >= 0 && (word.back() == '/' || word.ends_with(".cpp")))
                drawing.emplace_back(word, level);
        }
    }
    throw std::runtime_error(markdown.string() + ": no drawing below \"## Libraries and levels\"");
}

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
        const bool drawn = std::any_of(drawing.begin(), drawing.end(),
            [&](const auto &row) { return row.second == level && row.first.rfind(prefix, 0) == 0; });
        if (!drawn)
            differences.push_back(prefix + " (level " + std::to_string(level) + ") is not drawn");
    }
    return differences;
}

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

std::vector<Violation> findUpwardIncludes(const fs::path &root, const LevelTable &levels)
{
    static const std::regex includeLine(R"re(^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>))re");
    std::vector<Violation> found;
    for (std::string_view top : {"platform", "sdk", "libraries", "source", "FerrowAuthenticator", "FerrowFinderSync",
             "file-provider", "file-provider-action", "unarchiver", "launcher", "tools"}) {
        if (!fs::is_directory(root / top))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isCode(entry.path()))
                continue;
            const std::string file = generic(fs::relative(entry.path(), root));
            const int level = levelOf(levels, file);
            if (level < 0)
                continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch match;
                if (!std::regex_search(line, match, includeLine))
                    continue;
                const bool quoted = match[1].matched;
                const std::string spelled = quoted ? match[1].str() : match[2].str();
                std::string target;
                const fs::path beside = entry.path().parent_path() / spelled;
                if (quoted && fs::is_regular_file(beside)) {
                    target = generic(fs::relative(beside, root));
                } else {
                    for (std::string_view includeRoot : includeRoots()) {
                        const fs::path candidate = root / includeRoot / spelled;
                        if (fs::is_regular_file(candidate)) {
                            target = generic(fs::relative(candidate, root));
                            break;
                        }
                    }
                }
                if (target.empty()) {
                    if (isProjectInclude(root, quoted, spelled))
                        found.push_back({file, spelled, {}, "names no file"});
                    continue; // otherwise a header of Qt, the system or a library
                }
                const int targetLevel = levelOf(levels, target);
                if (targetLevel > level)
                    found.push_back({file, spelled, target, "names a higher level"});
                else if (withoutWindows(root, file) && !insideUi(file) && insideUi(target))
                    found.push_back({file, spelled, target, "logic names a window's file"});
                else if (file.rfind("source/", 0) != 0 && target.rfind("source/", 0) == 0)
                    found.push_back({file, spelled, target, "reaches into the main program"});
            }
        }
    }
    return found;
}

} // namespace layout
