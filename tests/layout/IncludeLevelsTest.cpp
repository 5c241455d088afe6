#include "IncludeLevels.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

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

fs::path sourceRoot()
{
    return ferrow::test::sourcePath(QString()).toStdString();
}

// The table the build declares its libraries' levels with.
const layout::LevelTable &levels()
{
    static const layout::LevelTable table = layout::readLevelTable(sourceRoot() / layout::LevelTableFile);
    return table;
}

} // namespace

TEST(IncludeLevelsTest, TheProductsIncludesPointDown)
{
    const fs::path root = sourceRoot();
    ASSERT_TRUE(fs::is_directory(root / "source"));
    const std::vector<layout::Violation> violations = layout::findUpwardIncludes(root, levels());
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

    std::vector<layout::Violation> violations = layout::findUpwardIncludes(root, levels());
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

TEST(IncludeLevelsTest, AnglesAndIncludesOfNoFileAreChecked)
{
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-forms")).toStdString();
    writeFile(root / "source/application/AppDelegate.h", "#pragma once\n");
    writeFile(root / "source/preferences/Prefs.h", "#pragma once\n");
    // Allowed: a header beside the file, the project's own in angle brackets, Qt and the system,
    // and the meta-object code moc writes into the build folder.
    writeFile(root / "source/preferences/Prefs.cpp",
        "#include \"Prefs.h\"\n#include <preferences/Prefs.h>\n#include <QString>\n#include <sys/stat.h>\n"
        "#include \"Prefs.moc\"\n");
    // Up a level in angle brackets; the project's includes that name no file, in both forms.
    writeFile(root / "source/preferences/Window.cpp",
        "#include <application/AppDelegate.h>\n#include \"preferences/Gone.h\"\n#include <application/Gone.h>\n"
        "#include \"Missing.h\"\n");

    std::vector<layout::Violation> violations = layout::findUpwardIncludes(root, levels());
    std::vector<std::pair<std::string, std::string>> found;
    for (const layout::Violation &violation : violations) {
        EXPECT_EQ(violation.file, "source/preferences/Window.cpp") << describe(violations);
        found.emplace_back(violation.include, violation.rule);
    }
    std::sort(found.begin(), found.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Missing.h", "names no file"},
        {"application/AppDelegate.h", "names a higher level"},
        {"application/Gone.h", "names no file"},
        {"preferences/Gone.h", "names no file"},
    };
    EXPECT_EQ(found, expected) << describe(violations);
}

TEST(IncludeLevelsTest, TheLevelTableIsReadAsWritten)
{
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-table")).toStdString();
    writeFile(root / "levels.txt", "# a comment\n\nplatform/   0  # the lowest\nsource/app/ 7\nsource/main.cpp 8\n");
    const layout::LevelTable table = layout::readLevelTable(root / "levels.txt");
    EXPECT_EQ(table, (layout::LevelTable {{"platform/", 0}, {"source/app/", 7}, {"source/main.cpp", 8}}));
    EXPECT_EQ(layout::levelOf(table, "source/app/StandardServices.cpp"), 7);
    EXPECT_EQ(layout::levelOf(table, "source/main.cpp"), 8);
    EXPECT_EQ(layout::levelOf(table, "tests/layout/IncludeLevels.cpp"), -1);

    for (const char *bad : {"source/ five\n", "source/\n", "source/ 5 6\n", "source/ -1\n"}) {
        writeFile(root / "bad.txt", bad);
        EXPECT_THROW(layout::readLevelTable(root / "bad.txt"), std::runtime_error) << bad;
    }
    EXPECT_THROW(layout::readLevelTable(root / "absent.txt"), std::runtime_error);
}

TEST(IncludeLevelsTest, TheMapDrawsTheTable)
{
    const layout::LevelTable drawing = layout::readLevelDrawing(sourceRoot() / "docs/architecture.md");
    const std::vector<std::string> differences = layout::compareLevels(levels(), drawing);
    std::string text;
    for (const std::string &difference : differences)
        text += difference + "\n";
    EXPECT_TRUE(differences.empty()) << text;
}

TEST(IncludeLevelsTest, ADrawingThatDisagreesIsNamed)
{
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-drawing")).toStdString();
    writeFile(root / "map.md",
        "# Map\n\n```\n 1  not/this/one/\n```\n\n## Libraries and levels\n\nText.\n\n```\n"
        " 2  libraries/support/                  FerrowOSXSupport: localization/, utility/\n"
        " 1  sdk/  platform/                     the SDK\n"
        "    libraries/wormhole/                 the channel\n"
        "```\n");
    const layout::LevelTable drawing = layout::readLevelDrawing(root / "map.md");
    EXPECT_EQ(drawing,
        (layout::LevelTable {{"libraries/support/", 2}, {"sdk/", 1}, {"platform/", 1}, {"libraries/wormhole/", 1}}));

    const layout::LevelTable table = {{"platform/", 0}, {"sdk/", 1}, {"libraries/", 1}, {"libraries/support/", 2},
        {"tools/", 5}};
    const std::vector<std::string> expected = {
        "platform/ is drawn at level 1, the table says 0",
        "platform/ (level 0) is not drawn",
        "tools/ (level 5) is not drawn",
    };
    EXPECT_EQ(layout::compareLevels(table, drawing), expected);

    writeFile(root / "plain.md", "# Map\n\n```\n 1  sdk/\n```\n");
    EXPECT_THROW(layout::readLevelDrawing(root / "plain.md"), std::runtime_error);
}
