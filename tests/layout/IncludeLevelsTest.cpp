/*
 * Tests the layering check in two ways: on the project's own tree, where table, includes and
 * drawing must agree, and on small trees written into scratch folders, where the violations are
 * known beforehand. Several of the scratch trees are judged with the project's own table, so their
 * paths and expected rules depend on its rows; a change to a level or a mark there can change
 * results here. Violations are put in order before they are compared, because a directory walk
 * gives its entries in no fixed order.
 */
#include "IncludeLevels.h"

#include "ScratchFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using layout::test::writeFile;

// Writes one line per violation for the failure messages, so a failing test shows what was found
// and not just a count.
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

// The table the build declares its folders, levels and include roots with.
const layout::Table &table()
{
    // Read at the first call and shared by the tests after that. If reading throws, the variable
    // stays uninitialised and the next call tries again.
    static const layout::Table rows = layout::readTable(sourceRoot() / layout::LevelTableFile);
    return rows;
}

// Holds the same file as table(), without the marks, in the form compareLevels takes.
const layout::LevelTable &levels()
{
    static const layout::LevelTable rows = layout::readLevelTable(sourceRoot() / layout::LevelTableFile);
    return rows;
}

std::vector<layout::Violation> sorted(std::vector<layout::Violation> violations)
{
    // Orders by file and then by include, so that tests can name violations by index.
    std::sort(violations.begin(), violations.end(),
        [](const auto &a, const auto &b) { return a.file + a.include < b.file + b.include; });
    return violations;
}

} // namespace

TEST(IncludeLevelsTest, TheProductsIncludesPointDown)
{
    const fs::path root = sourceRoot();
    // findUpwardIncludes skips folders that do not exist, so with a wrong root it would find
    // nothing and the test would pass without having checked a file.
    ASSERT_TRUE(fs::is_directory(root / "source"));
    const std::vector<layout::Violation> violations = layout::findUpwardIncludes(root, table());
    EXPECT_TRUE(violations.empty()) << describe(violations);
}

TEST(IncludeLevelsTest, EachWrongDirectionIsFound)
{
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-levels")).toStdString();
    // The headers must exist before the check runs: an include that leads to no file would be
    // reported as "names no file" and not by its direction.
    writeFile(root / "libraries/support/AppInfo.h", "#pragma once\n");
    writeFile(root / "source/application/AppDelegate.h", "#pragma once\n");
    writeFile(root / "source/transfer/ui/TransferListWindowController.h", "#pragma once\n");
    writeFile(root / "source/transfer/upload/Job.h", "#pragma once\n");
    // Downward and sideways: allowed.
    writeFile(
        root / "source/transfer/ui/Row.cpp", "#include \"transfer/upload/Job.h\"\n#include \"support/AppInfo.h\"\n");
    writeFile(root / "source/application/AppDelegate.cpp", "#include \"AppDelegate.h\"\n#include <QString>\n");
    // A part of the application marked "widgets" may include windows.
    writeFile(root / "source/preferences/Prefs.cpp", "#include \"transfer/ui/TransferListWindowController.h\"\n");
    // Up a level, logic to windows, a shared library into the main program.
    writeFile(root / "source/transfer/upload/Job.cpp",
        "#include \"application/AppDelegate.h\"\n#include "
        "\"transfer/ui/TransferListWindowController.h\"\n");
    writeFile(root / "libraries/support/AppInfo.cpp", "#include \"transfer/upload/Job.h\"\n");
    // Another program into the main program, at its own level.
    writeFile(root / "launcher/core/Launch.cpp", "#include \"transfer/upload/Job.h\"\n");

    const std::vector<layout::Violation> violations = sorted(layout::findUpwardIncludes(root, table()));
    // Stops the test before the indexes below could run past the end. The exact count also shows
    // that the allowed includes above add no violation.
    ASSERT_EQ(violations.size(), 4u) << describe(violations);
    EXPECT_EQ(violations[0].file, "launcher/core/Launch.cpp");
    EXPECT_EQ(violations[0].rule, "reaches into the main program");
    EXPECT_EQ(violations[1].file, "libraries/support/AppInfo.cpp");
    // This include also reaches into source/ from outside, but the level is tested first and an
    // include is reported under one rule.
    EXPECT_EQ(violations[1].rule, "names a higher level");
    EXPECT_EQ(violations[2].include, "application/AppDelegate.h");
    EXPECT_EQ(violations[2].rule, "names a higher level");
    EXPECT_EQ(violations[3].include, "transfer/ui/TransferListWindowController.h");
    // The rule reported shows that the window's file is not at a higher level than Job.cpp; its
    // ui/ folder alone makes the include wrong.
    EXPECT_EQ(violations[3].rule, "logic names a window's file");
}

TEST(IncludeLevelsTest, AnIncludeThatClimbsIsRefusedWhereverItLeads)
{
    // ".." reaches headers past the include roots of the libraries a file links: sideways into
    // a library not linked, up a level, to no file.
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-climbs")).toStdString();
    writeFile(root / "source/vorta/model/VORTAServer.h", "#pragma once\n");
    writeFile(root / "source/transfer/retry/RetryCounter.h", "#pragma once\n");
    writeFile(root / "source/application/AppDelegate.h", "#pragma once\n");
    struct Case {
        std::string file;
        std::string line;
        std::string include;
    };
    // The first three includes lead to headers written above: from source/downloader/model/job/,
    // three steps up give source/, and the rest names transfer/retry/RetryCounter.h. The last
    // leads nowhere. They must share one rule, since climbing is tested before the file is looked
    // for.
    const std::vector<Case> cases = {
        {"source/application/AppDataMigrator.cpp", "#include \"../vorta/model/VORTAServer.h\"",
            "../vorta/model/VORTAServer.h"},
        {"source/downloader/model/job/DownloadQueue.cpp", "#include \"../../../transfer/retry/RetryCounter.h\"",
            "../../../transfer/retry/RetryCounter.h"},
        {"source/transfer/Upload.cpp", "#include <../application/AppDelegate.h>", "../application/AppDelegate.h"},
        {"source/transfer/Gone.cpp", "#include \"../nowhere/Gone.h\"", "../nowhere/Gone.h"},
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Case &c : cases) {
        writeFile(root / c.file, c.line + "\n");
        expected.emplace_back(c.file, c.include);
    }
    // Pairs compare by file and then by include, and each case has its own file, so this order
    // agrees with that of sorted().
    std::sort(expected.begin(), expected.end());

    const std::vector<layout::Violation> violations = sorted(layout::findUpwardIncludes(root, table()));
    std::vector<std::pair<std::string, std::string>> found;
    for (const layout::Violation &violation : violations) {
        EXPECT_EQ(violation.rule, "climbs with \"..\"") << describe(violations);
        found.emplace_back(violation.file, violation.include);
    }
    EXPECT_EQ(found, expected) << describe(violations);
}

TEST(IncludeLevelsTest, CodeInNoRowIsNamed)
{
    // The folders scanned and the include roots come from the table alone.
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-rows")).toStdString();
    writeFile(root / "levels.txt",
        "libraries/support/ 2 root\nnewpart/core/ 5 root\ntests/ -\n");
    // The top folders taken from these rows are "libraries" and "newpart". They are scanned whole,
    // although the rows cover just a subfolder of each, and that is how the two files outside the
    // rows come to light.
    const layout::Table rows = layout::readTable(root / "levels.txt");
    writeFile(root / "libraries/support/AppInfo.h", "#pragma once\n");
    // The include in this file is not examined: a file without a level is reported and left.
    writeFile(root / "libraries/Stray.cpp", "#include \"support/AppInfo.h\"\n");
    writeFile(root / "newpart/Part.h", "#pragma once\n");
    // "Core.h" is found beside the file. The include roots here are libraries/support and
    // newpart/core, and neither has a folder "support" below it, so <support/AppInfo.h> passes for
    // a header from elsewhere and is not reported.
    writeFile(root / "newpart/core/Core.cpp", "#include \"Core.h\"\n#include <support/AppInfo.h>\n");
    writeFile(root / "newpart/core/Core.h", "#pragma once\n");
    // This include climbs, yet it must not be reported: the row "tests/" has no level, so its
    // folder is not scanned.
    writeFile(root / "tests/Anything.cpp", "#include \"../newpart/Part.h\"\n");

    const std::vector<layout::Violation> violations = sorted(layout::findUpwardIncludes(root, rows));
    std::vector<std::pair<std::string, std::string>> found;
    for (const layout::Violation &violation : violations)
        found.emplace_back(violation.file, violation.rule);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"libraries/Stray.cpp", "lies in no row of the table"},
        {"newpart/Part.h", "lies in no row of the table"},
    };
    EXPECT_EQ(found, expected) << describe(violations);
}

TEST(IncludeLevelsTest, AnglesAndIncludesOfNoFileAreChecked)
{
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("include-forms")).toStdString();
    // This header is a target and also brings the folder source/application/ into being, by which
    // <application/Gone.h> is recognised as the project's.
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

    std::vector<layout::Violation> violations = layout::findUpwardIncludes(root, table());
    std::vector<std::pair<std::string, std::string>> found;
    for (const layout::Violation &violation : violations) {
        // The file is checked here because the pairs below hold just the include and the rule; a
        // violation in Prefs.cpp, whose includes are allowed, fails at this line.
        EXPECT_EQ(violation.file, "source/preferences/Window.cpp") << describe(violations);
        found.emplace_back(violation.include, violation.rule);
    }
    // Strings compare by character code, so the capital "M" of "Missing.h" comes before the
    // lower-case names.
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
    // Covers a line that is all comment, a blank line and a comment behind a row; none of them may
    // leave a trace in the result.
    writeFile(root / "levels.txt", "# a comment\n\nplatform/   0  # the lowest\nsource/app/ 7\nsource/main.cpp 8\n");
    const layout::LevelTable table = layout::readLevelTable(root / "levels.txt");
    EXPECT_EQ(table, (layout::LevelTable {{"platform/", 0}, {"source/app/", 7}, {"source/main.cpp", 8}}));
    EXPECT_EQ(layout::levelOf(table, "source/app/StandardServices.cpp"), 7);
    EXPECT_EQ(layout::levelOf(table, "source/main.cpp"), 8);
    EXPECT_EQ(layout::levelOf(table, "tests/layout/IncludeLevels.cpp"), -1);

    // The marks stand in both orders, "root" alone and "widgets root", since their order carries
    // no meaning.
    writeFile(root / "marks.txt", "source/ 5 root\nsource/app/ 7 widgets root\ntests/ -\n");
    EXPECT_EQ(layout::readTable(root / "marks.txt"),
        (layout::Table {{"source/", 5, true, false}, {"source/app/", 7, true, true}, {"tests/", -1, false, false}}));
    // Here a row does cover the file, but its "-" gives the same -1 as the missing row did above.
    EXPECT_EQ(layout::levelOf(layout::readLevelTable(root / "marks.txt"), "tests/layout/IncludeLevels.cpp"), -1);

    // In turn: a word for a level, no level, a second number where a mark belongs, a sign, a
    // misspelt mark, and a number with a letter behind it, which std::stoi alone would have read
    // as 5.
    for (const char *bad : {"source/ five\n", "source/\n", "source/ 5 6\n", "source/ -1\n", "source/ 5 rooted\n",
             "source/ 5x\n"}) {
        writeFile(root / "bad.txt", bad);
        EXPECT_THROW(layout::readLevelTable(root / "bad.txt"), std::runtime_error) << bad;
    }
    EXPECT_THROW(layout::readLevelTable(root / "absent.txt"), std::runtime_error);
}

TEST(IncludeLevelsTest, TheMapDrawsTheTable)
{
    // Both sides come from the project's tree, so a new row in the levels file needs its place in
    // the drawing, unless it lies outside the product or marks a part of a row of the same level.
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
    // The first block stands before the heading and must be ignored. "utility/" at the end of a
    // description would count as a folder if the line were not cut at 40 columns, and the line of
    // "libraries/wormhole/" has no number and takes the 1 from above it.
    writeFile(root / "map.md",
        "# Map\n\n```\n 1  not/this/one/\n```\n\n## Libraries and levels\n\nText.\n\n```\n"
        " 2  libraries/support/                  FerrowOSXSupport: localization/, utility/\n"
        " 1  sdk/  platform/                     the SDK\n"
        "    libraries/wormhole/                 the channel\n"
        "```\n");
    const layout::LevelTable drawing = layout::readLevelDrawing(root / "map.md");
    EXPECT_EQ(drawing,
        (layout::LevelTable {{"libraries/support/", 2}, {"sdk/", 1}, {"platform/", 1}, {"libraries/wormhole/", 1}}));

    // Rows outside the product and rows that only mark a part of a row of their level are not
    // drawn.
    const layout::LevelTable table = {{"platform/", 0}, {"sdk/", 1}, {"libraries/", 1}, {"libraries/support/", 2},
        {"libraries/support/hosts/", 2}, {"tools/", 5}, {"tests/", -1}};
    // Drawn folders come first, then rows in the table's order. "platform/" appears in both parts:
    // it is drawn at 1 where the table says 0, and so nothing is drawn for it at 0.
    // "libraries/support/hosts/" is left out because the row around it has level 2 as well.
    const std::vector<std::string> expected = {
        "platform/ is drawn at level 1, the table says 0",
        "platform/ (level 0) is not drawn",
        "tools/ (level 5) is not drawn",
    };
    EXPECT_EQ(layout::compareLevels(table, drawing), expected);

    // The block is well formed, but no heading comes before it, so the reader reaches the end of
    // the file and throws.
    writeFile(root / "plain.md", "# Map\n\n```\n 1  sdk/\n```\n");
    EXPECT_THROW(layout::readLevelDrawing(root / "plain.md"), std::runtime_error);
}
