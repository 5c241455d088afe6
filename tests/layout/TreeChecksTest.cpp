// The configure step's checks of cmake/FerrowHelpers.cmake (ferrow_check_tree), each on a small
// project of its own with the tree's helpers and a table of its own.
#include "ScratchFiles.h"
#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using layout::test::writeFile;

// The declaration of low/'s library, with <more> after its sources.
std::string lowLibrary(const std::string &more)
{
    // The text in `more` lands inside the call, right after Low.cpp. A bare path therefore
    // continues the SOURCES list, as "../stray/Stray.cpp" does, while a text that starts with a
    // keyword, such as "LIBS High", ends that list and opens another. The ${...} stays as it is
    // for CMake to expand when it reads low/CMakeLists.txt.
    return "ferrow_add_library(Low LEVEL 0 BASE ${CMAKE_CURRENT_SOURCE_DIR} SOURCES Low.cpp " + more + ")\n";
}

// The declarations of high/'s libraries, with <more> after them.
std::string highLibraries(const std::string &more)
{
    // Here `more` follows the last closing parenthesis, so unlike in lowLibrary it has to be whole
    // commands, not extra arguments. HighUI is the one library declared WIDGETS, and its source
    // lies in ui/.
    return "ferrow_add_library(High LEVEL 1 BASE ${CMAKE_CURRENT_SOURCE_DIR} SOURCES High.cpp LIBS Low)\n"
           "ferrow_add_library(HighUI LEVEL 1 WIDGETS BASE ${CMAKE_CURRENT_SOURCE_DIR} SOURCES ui/Window.cpp\n"
           "    LIBS High Qt6::Widgets)\n"
        + more;
}

// The -1 stays when CMake does not finish in time, and also stands for a crash, so neither can
// pass for a successful configure.
struct Configured {
    int exitCode = -1;
    std::string output;
};

// Configures a project of two product folders, low/ (level 0) and high/ (level 1, with a windows
// library in high/ui/), each declared with ferrow_add_library, plus <files> (path, text), and
// returns what CMake said. extra.cmake, when given, is read before the tree check is called,
// late.cmake after it.
Configured configure(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files)
{
    // The name becomes part of the folder's name, so two cases of the same name would ask for the
    // same scratch folder and build cache.
    const fs::path root = ferrow::test::scratchDir(QString::fromStdString("tree-checks-" + name)).toStdString();
    // copy_file makes no folders, so cmake/ has to exist before the copy.
    fs::create_directories(root / "cmake");
    // The tree's real helpers are under test, not a copy kept here. Without overwrite_existing,
    // copy_file throws when a file of that name is already there.
    fs::copy_file(ferrow::test::sourcePath(QStringLiteral("cmake/FerrowHelpers.cmake")).toStdString(),
        root / "cmake/FerrowHelpers.cmake", fs::copy_options::overwrite_existing);
    // The two numbered rows match the folders written below. extra/ has a dash for its level and
    // no folder on disk.
    writeFile(root / "cmake/FerrowLevels.txt", "low/ 0 root\nhigh/ 1 root\nextra/ -\n");
    // Order matters in this text. Qt6::Widgets is an empty imported target, so no Qt has to be
    // found; an imported target is visible in its own directory and those below, hence its place
    // in the root file ahead of add_subdirectory. OPTIONAL lets the cases without extra.cmake or
    // late.cmake configure all the same.
    writeFile(root / "CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.25)\nproject(Scratch LANGUAGES CXX)\n"
        "list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake)\ninclude(FerrowHelpers)\n"
        "add_library(Qt6::Widgets INTERFACE IMPORTED)\n"
        "foreach(_folder IN LISTS FERROW_PRODUCT_FOLDERS)\n    add_subdirectory(${_folder})\nendforeach()\n"
        "include(${CMAKE_CURRENT_SOURCE_DIR}/extra.cmake OPTIONAL)\nferrow_check_tree()\n"
        "include(${CMAKE_CURRENT_SOURCE_DIR}/late.cmake OPTIONAL)\n");
    writeFile(root / "low/Low.cpp", "int low() { return 0; }\n");
    writeFile(root / "low/CMakeLists.txt", lowLibrary(""));
    writeFile(root / "high/High.cpp", "int high() { return 1; }\n");
    writeFile(root / "high/ui/Window.cpp", "int window() { return 1; }\n");
    writeFile(root / "high/CMakeLists.txt", highLibraries(""));
    // Written last, so that a case's file replaces the default of the same path: "table-line"
    // overwrites cmake/FerrowLevels.txt this way, and "link-up" low/CMakeLists.txt.
    for (const auto &[path, text] : files)
        writeFile(root / path, text);

    QProcess cmake;
    // CMake reports errors on stderr and its progress on stdout; merged, both end up in the one
    // output that is searched.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(FERROW_CMAKE_COMMAND),
        {QStringLiteral("-G"), QStringLiteral(FERROW_CMAKE_GENERATOR), QStringLiteral("-S"),
            QString::fromStdString(root.string()), QStringLiteral("-B"),
            QString::fromStdString((root / "build").string())});
    Configured result;
    // False on a timeout (five minutes before scaling) or when CMake could not be started. The
    // output is then empty, so a case that expects a message still fails although -1 is not 0.
    if (!cmake.waitForFinished(ferrow::test::scaledMs(300000)))
        return result;
    // exitCode() means something only after a normal exit.
    result.exitCode = cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
    result.output = cmake.readAll().toStdString();
    return result;
}

} // namespace

// The baseline for the next test: the project with no changes configures, so a failure there comes
// from the files of the case.
TEST(TreeChecksTest, TheTablesTreeConfigures)
{
    const Configured result = configure("plain", {});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(TreeChecksTest, EachRuleFailsTheConfigureStepNamingWhatBrokeIt)
{
    // One way to break the tree: `files` are laid over the default project, and each text of
    // `said` has to appear in CMake's output, not just one of them.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> said; // what the message names
    };
    // Each case breaks the project by replacing a default file, adding one, or both. In "link-up",
    // low/CMakeLists.txt is replaced so that Low (level 0) links High (level 1). Several cases
    // repeat a rule by another route, such as a generator expression or a later
    // target_link_libraries. "folder-in-no-row" adds its folder through extra.cmake,
    // "folder-after-the-check" through late.cmake, and both expect "lie in no row": targets added
    // after the call of ferrow_check_tree have to be seen as well.
    const std::vector<Case> cases = {
        {"folder-in-no-row",
            {{"newpart/Part.cpp", "int part() { return 2; }\n"},
                {"newpart/CMakeLists.txt", "add_library(Part SHARED Part.cpp)\ntarget_link_libraries(Part PRIVATE High)\n"},
                {"extra.cmake", "add_subdirectory(newpart)\n"}},
            {"lie in no row", "newpart/CMakeLists.txt (Part)", "newpart/Part.cpp (Part)"}},
        {"file-in-no-row",
            {{"stray/Stray.cpp", "int stray() { return 2; }\n"}, {"low/CMakeLists.txt", lowLibrary("../stray/Stray.cpp")}},
            {"stray/Stray.cpp lies in no row"}},
        {"library-not-declared-so", {{"low/CMakeLists.txt", "add_library(Low SHARED Low.cpp)\n"}},
            {"low/CMakeLists.txt declares the library Low without ferrow_add_library"}},
        {"library-of-another-level",
            {{"low/CMakeLists.txt", lowLibrary("../high/Other.cpp")}, {"high/Other.cpp", "int other() { return 3; }\n"}},
            {"ferrow_add_library(Low LEVEL 0): high/Other.cpp is at level 1"}},
        {"library-given-a-file-of-another-level-later",
            {{"low/CMakeLists.txt", lowLibrary("") + "target_sources(Low PRIVATE ../high/Other.cpp)\n"},
                {"high/Other.cpp", "int other() { return 3; }\n"}},
            {"Low holds files of several levels", "high/Other.cpp"}},
        {"widgets-outside-ui",
            {{"low/CMakeLists.txt",
                "ferrow_add_library(Low LEVEL 0 WIDGETS BASE ${CMAKE_CURRENT_SOURCE_DIR} SOURCES Low.cpp)\n"}},
            {"ferrow_add_library(Low WIDGETS): low/Low.cpp lies outside a ui/ folder"}},
        {"widgets-undeclared", {{"low/CMakeLists.txt", lowLibrary("LIBS Qt6::Widgets")}},
            {"ferrow_add_library(Low): links Qt6::Widgets without WIDGETS"}},
        {"link-up", {{"low/CMakeLists.txt", lowLibrary("LIBS High")}},
            {"Low (level 0) links High (level 1)", "low/CMakeLists.txt"}},
        {"link-up-in-an-expression", {{"low/CMakeLists.txt", lowLibrary("PRIVATE_LIBS $<BUILD_INTERFACE:High>")}},
            {"Low (level 0) links High (level 1)"}},
        {"link-up-behind-a-condition", {{"low/CMakeLists.txt", lowLibrary("LIBS $<$<CONFIG:Debug>:High>")}},
            {"Low (level 0) links High (level 1)"}},
        {"link-up-for-its-users",
            {{"low/CMakeLists.txt", lowLibrary("") + "target_link_libraries(Low INTERFACE High)\n"}},
            {"Low (level 0) links High (level 1)"}},
        {"file-of-no-target", {{"high/Forgotten.cpp", "int forgotten() { return 4; }\n"}},
            {"belong to no target", "high/Forgotten.cpp"}},
        {"table-line", {{"cmake/FerrowLevels.txt", "low/ 0 root\nhigh/ one\n"}}, {"high/ one"}},
        {"folder-after-the-check",
            {{"newpart/Part.cpp", "int part() { return 2; }\n"},
                {"newpart/CMakeLists.txt", "add_library(Part SHARED Part.cpp)\n"},
                {"late.cmake", "add_subdirectory(newpart)\n"}},
            {"lie in no row", "newpart/CMakeLists.txt (Part)"}},
        {"target-in-a-call-deferred-after-the-check",
            {{"newpart/Part.cpp", "int part() { return 2; }\n"},
                {"late.cmake", "function(add_late)\n    add_library(Late SHARED newpart/Part.cpp)\nendfunction()\n"
                               "cmake_language(DEFER CALL add_late)\n"}},
            {"lie in no row", "newpart/Part.cpp (Late)"}},
        {"widgets-linked-after-the-declaration",
            {{"low/CMakeLists.txt", lowLibrary("") + "target_link_libraries(Low PRIVATE Qt6::Widgets)\n"}},
            {"Low (low/CMakeLists.txt) reaches Qt6::Widgets", "not declared WIDGETS"}},
        {"widgets-through-a-windows-library",
            {{"high/More.cpp", "int more() { return 5; }\n"},
                {"high/CMakeLists.txt", highLibraries("ferrow_add_library(HighMore LEVEL 1 BASE ${CMAKE_CURRENT_SOURCE_DIR} "
                                                      "SOURCES More.cpp LIBS HighUI)\n")}},
            {"HighMore (high/CMakeLists.txt) reaches Qt6::Widgets"}},
        {"include-folder-into-another-library",
            {{"high/CMakeLists.txt", highLibraries("target_include_directories(High PRIVATE ${PROJECT_SOURCE_DIR}/low)\n")}},
            {"High (high/CMakeLists.txt) searches", "which holds Low's files (low/Low.cpp)"}},
        {"include-folder-of-the-whole-tree",
            {{"low/CMakeLists.txt", "include_directories(${PROJECT_SOURCE_DIR})\n" + lowLibrary("")}},
            {"Low (low/CMakeLists.txt) searches", "for headers, which holds"}},
        {"include-root-of-another-library",
            {{"low/CMakeLists.txt",
                lowLibrary("") + "target_include_directories(Low PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include/High>)\n"}},
            {"Low (low/CMakeLists.txt) searches", "which holds High's files (its include root)"}},
    };
    for (const Case &c : cases) {
        const Configured result = configure(c.name, c.files);
        // Not an ASSERT, so one broken rule does not hide the results of the cases after it.
        EXPECT_NE(result.exitCode, 0) << c.name << "\n" << result.output;
        // CMake wraps its messages: compare the words.
        std::string output;
        // First pass: a line break becomes a space, or is dropped at the start and after a space.
        for (char character : result.output) {
            if (character != '\n' || (!output.empty() && output.back() != ' '))
                output += character == '\n' ? ' ' : character;
        }
        // Second pass: runs of spaces shrink to one. "lie in\n  no row" has three spaces after the
        // first pass and reads "lie in no row" after this one, so an expected text is found
        // wherever CMake broke the line.
        std::string collapsed;
        for (char character : output) {
            if (character != ' ' || collapsed.empty() || collapsed.back() != ' ')
                collapsed += character;
        }
        // A plain substring search, so brackets, dots and slashes in the expected texts stand for
        // themselves. The failure message prints the output as CMake wrapped it.
        for (const std::string &said : c.said)
            EXPECT_NE(collapsed.find(said), std::string::npos) << c.name << ": no \"" << said << "\" in\n" << result.output;
    }
}
