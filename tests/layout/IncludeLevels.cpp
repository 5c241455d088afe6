#include "IncludeLevels.h"

#include <fstream>
#include <regex>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace layout {
namespace {

    // Folders and their levels; the longest matching prefix wins.
    const std::vector<std::pair<std::string_view, int>> &levels()
    {
        static const std::vector<std::pair<std::string_view, int>> table = {
            {"platform/", 0},
            {"sdk/", 1},
            {"libraries/model/", 1},
            {"libraries/quorvane/", 1},
            {"libraries/wormhole/", 1},
            {"libraries/support/", 2},
            {"libraries/support/ui/", 3},
            {"libraries/sign-in/", 3},
            {"libraries/sign-in/ui/", 4},
            // The main program's subsystems and the application's own parts below its
            // shell.
            {"source/", 5},
            {"source/application/", 6},
            {"source/app/", 7},
            {"source/main.cpp", 8},
            // The other programs, on top of the shared libraries.
            {"FerrowAuthenticator/", 5},
            {"FerrowFinderSync/", 5},
            {"file-provider/", 5},
            {"file-provider-action/", 6},
            {"unarchiver/", 5},
            {"launcher/", 5},
            {"tools/", 5},
        };
        return table;
    }

    // Where a quoted include is looked for besides the including file's own folder:
    // the include roots of the product's libraries.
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

std::string generic(const fs::path &path)
    {
        return path.lexically_normal().generic_string();
    }

} // namespace

int levelOf(const std::string &relative)
{
    int level = -1;
    std::size_t longest = 0;
    for (const auto &[prefix, value] : levels()) {
        if (relative.compare(0, prefix.size(), prefix) == 0 && prefix.size() > longest) {
            level = value;
            longest = prefix.size();
        }
    }
    return level;
}

std::vector<Violation> findUpwardIncludes(const fs::path &root)
{
    static const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Violation> found;
    for (std::string_view top : {"platform", "sdk", "libraries", "source", "FerrowAuthenticator", "FerrowFinderSync",
             "file-provider", "file-provider-action", "unarchiver", "launcher", "tools"}) {
        if (!fs::is_directory(root / top))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isCode(entry.path()))
                continue;
            const std::string file = generic(fs::relative(entry.path(), root));
            const int level = levelOf(file);
            if (level < 0)
                continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch match;
                if (!std::regex_search(line, match, includeLine))
                    continue;
                const std::string spelled = match[1].str();
                std::string target;
                const fs::path beside = entry.path().parent_path() / spelled;
                if (fs::is_regular_file(beside)) {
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
                if (target.empty())
                    continue; // a header of Qt, the system or a generated file
                const int targetLevel = levelOf(target);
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
