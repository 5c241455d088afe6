#include "IncludeLevels.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string describe(const std::vector<layout::Violation> &violations)
{
    std::string text;
    for (const layout::Violation &violation : violations)
        text += violation.file + ": #include \"" + violation.include + "\" (" + violation.target + ") " + violation.rule
            + "\n";
    return text;
}

} // namespace

TEST(IncludeLevelsTest, TheProductsIncludesPointDown)
{
    const fs::path root = ferrow::test::sourcePath(QString()).toStdString();
    ASSERT_TRUE(fs::is_directory(root / "source"));
    const std::vector<layout::Violation> violations = layout::findUpwardIncludes(root);
    EXPECT_TRUE(violations.empty()) << describe(violations);
}

TEST(IncludeLevelsTest, EachWrongDirectionIsFound)
{
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-levels")).toStdString();
    writeFile(root / "libraries/support/AppInfo.h", "#pragma once\n");
    writeFile(root / "source/application/AppDelegate.h", "#pragma once\n");
    writeFile(root / "source/transfer/ui/TransferListWindowController.h", "#pragma once\n");
    writeFile(root / "source/transfer/upload/Job.h", "#pragma once\n");
    // Downward and sideways: allowed.
    writeFile(
        root / "source/transfer/ui/Row.cpp", "#include \"transfer/upload/Job.h\"\n#include \"support/AppInfo.h\"\n");
    writeFile(root / "source/application/AppDelegate.cpp", "#include \"AppDelegate.h\"\n#include <QString>\n");
    // Up a level, logic to windows, a shared library into the main program,
    // relatively too.
    writeFile(root / "source/transfer/upload/Job.cpp",
        "#include \"application/AppDelegate.h\"\n#include "
        "\"../ui/TransferListWindowController.h\"\n");
    writeFile(root / "libraries/support/AppInfo.cpp", "#include \"transfer/upload/Job.h\"\n");

    std::vector<layout::Violation> violations = layout::findUpwardIncludes(root);
    std::sort(violations.begin(), violations.end(),
        [](const auto &a, const auto &b) { return a.file + a.include < b.file + b.include; });
    ASSERT_EQ(violations.size(), 3u) << describe(violations);
    EXPECT_EQ(violations[0].file, "libraries/support/AppInfo.cpp");
    EXPECT_EQ(violations[0].rule, "names a higher level");
    EXPECT_EQ(violations[1].include, "../ui/TransferListWindowController.h");
    EXPECT_EQ(violations[1].rule, "logic names a window's file");
    EXPECT_EQ(violations[2].include, "application/AppDelegate.h");
    EXPECT_EQ(violations[2].rule, "names a higher level");
}
