#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace layout::test {

// Writes a file of a scratch tree, making its folders.
inline void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace layout::test
