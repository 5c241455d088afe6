// Work crosses threads in one way: the helpers of platform/core/Dispatch.h (dispatchMain,
// dispatchMainAfter, dispatchTo, dispatchToSync, dispatchSignal, dispatchBackground), a
// SerialQueue and handover::startInPool, which make each hand-over visible to ThreadSanitizer.
// This check flags the other ways in the product's code and the local service:
// - a call queued with QMetaObject::invokeMethod (a call by name on the caller's own thread,
//   Qt::DirectConnection, is no hop);
// - a connect queued to its receiver's thread (Qt::QueuedConnection, Qt::BlockingQueuedConnection);
// - a QTimer::singleShot aimed at another object than the caller's own (`this`): the timer fires
//   on that object's thread;
// - a posted event (postEvent);
// - a thread of its own: a detached std::thread, QThread::create, std::jthread, pthread_create;
// - work handed to a pool outside the helpers: std::async, QtConcurrent.

#include "IncludeLevels.h"
#include "ScratchFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

// Named, so that its helpers stay apart from the other tests' in a unity build.
namespace thread_hops {
namespace {

// The hop itself, and the serial queue, which starts and ends its own thread.
constexpr std::string_view HopHelpers[] = {"platform/core/Dispatch.h", "platform/core/Dispatch.cpp",
    "platform/core/SerialQueue.cpp", "platform/core/ThreadHandOver.h"};

constexpr const char *QueuedCall = "queues a call outside the hop helpers";
constexpr const char *QueuedConnect = "queues a connection outside the hop helpers";
constexpr const char *ForeignTimer = "aims a timer at another object than its own";
constexpr const char *PostedEvent = "posts an event";
constexpr const char *DetachedThread = "detaches a thread";
constexpr const char *OwnThread = "starts a thread of its own";
constexpr const char *Async = "starts a std::async";
constexpr const char *Concurrent = "hands work to QtConcurrent";

struct RawHop {
    std::string file; // relative to the tree's root
    int line = 0;
    std::string rule;
};

std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with its comments and the insides of its string and character literals blanked (line
// breaks kept), so that only code is matched.
std::string codeOnly(const std::string &text)
{
    std::string code = text;
    const auto blank = [&code](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < code.size(); ++i) {
            if (code[i] != '\n')
                code[i] = ' ';
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            const std::size_t end = text.find('\n', i);
            blank(i, end);
            i = end == std::string::npos ? text.size() : end;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos)
                break;
            const std::string closing = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(closing, open);
            const std::size_t stop = end == std::string::npos ? text.size() : end + closing.size();
            blank(i + 2, stop - 1);
            i = stop;
        } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))))) {
            const char quote = text[i];
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != quote && text[end] != '\n')
                end += text[end] == '\\' ? 2 : 1;
            blank(i + 1, end);
            i = end + 1;
        } else {
            ++i;
        }
    }
    return code;
}

// The text of the parentheses that open at or after `from`, or up to the end when they do not close.
std::string_view callArguments(std::string_view code, std::size_t from)
{
    const std::size_t open = code.find('(', from);
    if (open == std::string_view::npos)
        return {};
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        if (code[i] == '(')
            ++depth;
        else if (code[i] == ')' && --depth == 0)
            return code.substr(open, i + 1 - open);
    }
    return code.substr(open);
}

int lineAt(std::string_view code, std::size_t offset)
{
    return 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Offsets of `word` in `code` that are not the tail of a longer name.
std::vector<std::size_t> occurrences(std::string_view code, std::string_view word)
{
    std::vector<std::size_t> found;
    for (std::size_t at = code.find(word); at != std::string_view::npos; at = code.find(word, at + 1)) {
        const char before = at == 0 ? ' ' : code[at - 1];
        if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_')
            found.push_back(at);
    }
    return found;
}

// Offsets of calls of `name`: the name, not the tail or head of a longer one, then "(" (after
// blanks, or after template arguments).
std::vector<std::size_t> calls(std::string_view code, std::string_view name)
{
    std::vector<std::size_t> found;
    for (const std::size_t at : occurrences(code, name)) {
        std::size_t next = at + name.size();
        if (next < code.size() && code[next] == '<')
            next = code.find('>', next) == std::string_view::npos ? code.size() : code.find('>', next) + 1;
        while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next])))
            ++next;
        if (next < code.size() && code[next] == '(')
            found.push_back(at);
    }
    return found;
}

// The arguments of a call's parentheses (callArguments), split at their top-level commas and
// trimmed.
std::vector<std::string> splitArguments(std::string_view call)
{
    std::vector<std::string> arguments;
    if (call.size() < 2)
        return arguments;
    const std::string_view inside = call.substr(1, call.size() - (call.back() == ')' ? 2 : 1));
    int depth = 0;
    std::string current;
    const auto push = [&] {
        const std::size_t first = current.find_first_not_of(" \t\n");
        const std::size_t last = current.find_last_not_of(" \t\n");
        arguments.push_back(first == std::string::npos ? std::string() : current.substr(first, last + 1 - first));
        current.clear();
    };
    for (const char character : inside) {
        if (character == '(' || character == '[' || character == '{')
            ++depth;
        else if (character == ')' || character == ']' || character == '}')
            --depth;
        if (character == ',' && depth == 0)
            push();
        else
            current += character;
    }
    push();
    return arguments;
}

// The object a QTimer::singleShot call is aimed at ("this", "socket"), or empty when it names
// none: (interval, [timer type,] context, functor or slot).
std::string timerContext(std::string_view call)
{
    std::vector<std::string> arguments = splitArguments(call);
    if (arguments.size() >= 2 && arguments[1].rfind("Qt::", 0) == 0 && arguments[1].ends_with("Timer"))
        arguments.erase(arguments.begin() + 1);
    return arguments.size() >= 3 ? arguments[1] : std::string();
}

void checkFile(const std::string &relative, const std::string &code, std::vector<RawHop> &found)
{
    if (std::find(std::begin(HopHelpers), std::end(HopHelpers), relative) != std::end(HopHelpers))
        return;
    for (const std::size_t at : occurrences(code, "invokeMethod")) {
        if (callArguments(code, at).find("Qt::DirectConnection") == std::string_view::npos)
            found.push_back({relative, lineAt(code, at), QueuedCall});
    }
    // Qt::QueuedConnection and Qt::BlockingQueuedConnection.
    for (const std::size_t at : calls(code, "connect")) {
        if (callArguments(code, at).find("QueuedConnection") != std::string_view::npos)
            found.push_back({relative, lineAt(code, at), QueuedConnect});
    }
    for (const std::size_t at : calls(code, "QTimer::singleShot")) {
        const std::string context = timerContext(callArguments(code, at));
        if (!context.empty() && context != "this")
            found.push_back({relative, lineAt(code, at), ForeignTimer});
    }
    for (const std::size_t at : calls(code, "postEvent"))
        found.push_back({relative, lineAt(code, at), PostedEvent});
    for (std::string_view start : {"QThread::create", "pthread_create"}) {
        for (const std::size_t at : calls(code, start))
            found.push_back({relative, lineAt(code, at), OwnThread});
    }
    for (const std::size_t at : occurrences(code, "std::jthread"))
        found.push_back({relative, lineAt(code, at), OwnThread});
    for (const std::size_t at : occurrences(code, "QtConcurrent::"))
        found.push_back({relative, lineAt(code, at), Concurrent});
    // Only where threads are made: other classes have a detach() of their own.
    if (code.find("std::thread") != std::string::npos) {
        for (std::string_view call : {".detach()", "->detach()"}) {
            for (std::size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1))
                found.push_back({relative, lineAt(code, at), DetachedThread});
        }
    }
    for (const std::size_t at : occurrences(code, "std::async"))
        found.push_back({relative, lineAt(code, at), Async});
}

// Every raw hop below the first folders of the table's rows with a level (the product and the
// local service; tests and benchmarks start threads of their own on purpose), in the order of
// file and line.
std::vector<RawHop> findRawHops(const fs::path &root, const layout::Table &table)
{
    std::set<std::string> folders;
    for (const layout::Row &row : table) {
        if (row.level >= 0 && row.prefix.find('/') != std::string::npos)
            folders.insert(row.prefix.substr(0, row.prefix.find('/')));
    }
    std::vector<RawHop> found;
    for (const std::string &folder : folders) {
        if (!fs::is_directory(root / folder))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            checkFile(fs::relative(entry.path(), root).generic_string(), codeOnly(readText(entry.path())), found);
        }
    }
    std::sort(found.begin(), found.end(),
        [](const RawHop &a, const RawHop &b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
    return found;
}

std::vector<std::string> describe(const std::vector<RawHop> &hops, bool withLines)
{
    std::vector<std::string> lines;
    for (const RawHop &hop : hops)
        lines.push_back(hop.file + (withLines ? ":" + std::to_string(hop.line) : std::string()) + ": " + hop.rule);
    return lines;
}

// The table the build declares its libraries' levels with.
const layout::Table &table()
{
    static const layout::Table rows
        = layout::readTable(ferrow::test::sourcePath(QString()).toStdString() / fs::path(layout::LevelTableFile));
    return rows;
}

} // namespace

TEST(ThreadHopsTest, TheProductCrossesThreadsThroughTheHelpersOnly)
{
    const fs::path root = ferrow::test::sourcePath(QString()).toStdString();
    ASSERT_TRUE(fs::is_directory(root / "platform/core"));
    // The mount's own threads: its reading threads and the loop it leaves behind at exit.
    const std::vector<std::string> known = {
        std::string("file-provider/mount/kernel/FuseMount+Contents.cpp: ") + DetachedThread,
        std::string("file-provider/mount/kernel/FuseMount.cpp: ") + DetachedThread,
    };
    const std::vector<RawHop> found = findRawHops(root, table());
    EXPECT_EQ(describe(found, false), known) << ::testing::PrintToString(describe(found, true));
}

TEST(ThreadHopsTest, EachRawHopIsFlagged)
{
    using layout::test::writeFile;
    const fs::path root = ferrow::test::scratchDir(QStringLiteral("thread-hops")).toStdString();
    // Flagged: queued calls (by pointer, by name, over lines), a detached thread, a std::async.
    writeFile(root / "source/transfer/Job.cpp",
        "#include <thread>\n"
        "void Job::resume() { QMetaObject::invokeMethod(this, [this] { step(); }, Qt::QueuedConnection); }\n"
        "void Job::later() {\n"
        "    QMetaObject::invokeMethod(\n"
        "        this, \"step\");\n"
        "}\n"
        "void Job::work() { std::thread([] {}).detach(); }\n");
    writeFile(root / "sdk/Decode.cpp", "auto slice = std::async(std::launch::async, [] { return 1; });\n");
    writeFile(root / "dev-service/Store.cpp", "void f(std::thread &t) { t.detach(); }\n");
    // Not flagged: a call by name on this thread, the helpers, words in comments and texts, a
    // detach() where no thread is made, tests.
    writeFile(root / "source/application/EditMenu.cpp",
        "void copy(QWidget *focus) { QMetaObject::invokeMethod(\n"
        "    focus, \"copy\", Qt::DirectConnection); }\n"
        "// QMetaObject::invokeMethod(focus, fn, Qt::QueuedConnection); std::async(work);\n"
        "/* std::thread(work).detach(); */\n"
        "const char *hint = \"QMetaObject::invokeMethod( std::async(\";\n"
        "const char *raw = R\"x(std::thread t; t.detach(); invokeMethod()x\";\n"
        "void close(Scene *scene) { scene->detach(); }\n"
        "void later(QObject *o) { ferrow::dispatchTo(o, [] {}); ferrow::dispatchBackground([] {}); }\n");
    writeFile(root / "platform/core/Dispatch.cpp",
        "void dispatchTo(QObject *c, Fn fn) { QMetaObject::invokeMethod(c, Carried(fn), Qt::QueuedConnection); }\n");
    writeFile(root / "tests/sdk/ThreadsTest.cpp", "void f() { std::thread([] {}).detach(); std::async(g); }\n");

    const std::vector<std::string> expected = {
        std::string("dev-service/Store.cpp:1: ") + DetachedThread,
        std::string("sdk/Decode.cpp:1: ") + Async,
        std::string("source/transfer/Job.cpp:2: ") + QueuedCall,
        std::string("source/transfer/Job.cpp:4: ") + QueuedCall,
        std::string("source/transfer/Job.cpp:7: ") + DetachedThread,
    };
    EXPECT_EQ(describe(findRawHops(root, table()), true), expected);
}

TEST(ThreadHopsTest, EachFormOfHopIsFlaggedAndItsLookalikesAreNot)
{
    using layout::test::writeFile;
    struct Case {
        const char *name;
        std::string code; // the whole of source/transfer/Job.cpp
        const char *rule; // what it is flagged for, or nullptr
    };
    const std::vector<Case> cases = {
        {"queued connect", "void Job::watch() { connect(m_job, &Job::done, this, &Job::finish, Qt::QueuedConnection); }\n",
            QueuedConnect},
        {"blocking queued connect over lines",
            "void Job::watch() {\n    QObject::connect(m_job, &Job::done, this,\n"
            "        [this] { finish(); }, Qt::BlockingQueuedConnection);\n}\n",
            QueuedConnect},
        {"QThread::create", "void Job::run() { QThread::create([] { work(); })->start(); }\n", OwnThread},
        {"timer aimed at another object", "void Job::later(QObject *worker) { QTimer::singleShot(0, worker, [] {}); }\n",
            ForeignTimer},
        {"timer of a type aimed at another object",
            "void Job::later() { QTimer::singleShot(5, Qt::PreciseTimer, m_worker, &Worker::step); }\n", ForeignTimer},
        {"posted event", "void Job::wake() { QCoreApplication::postEvent(m_worker, new QEvent(QEvent::User)); }\n",
            PostedEvent},
        {"QtConcurrent::run", "void Job::run() { auto done = QtConcurrent::run([] { return 1; }); }\n", Concurrent},
        {"pthread_create", "void Job::run() { pthread_t t; pthread_create(&t, nullptr, &work, nullptr); }\n", OwnThread},
        {"std::jthread", "void Job::run() { m_worker = std::jthread([] { work(); }); }\n", OwnThread},
        // Not hops: a connection on the sender's terms, a timer of the caller's own object or of
        // none, the clock's timers, a disconnect, the words in comments and texts.
        {"plain connect", "void Job::watch() { connect(m_job, &Job::done, this, &Job::finish); }\n", nullptr},
        {"direct connect", "void Job::watch() { connect(m_job, &Job::done, this, &Job::finish, Qt::DirectConnection); }\n",
            nullptr},
        {"timer of its own", "void Job::later() { QTimer::singleShot(0, this, [this] { step(); }); }\n", nullptr},
        {"timer of its own with a type", "void Job::later() { QTimer::singleShot(5, Qt::CoarseTimer, this, &Job::step); }\n",
            nullptr},
        {"timer of no object", "void Job::later() { QTimer::singleShot(0, [] { step(); }); }\n", nullptr},
        {"clock's timer", "void Job::later() { m_timer = m_clock->singleShot(delay, [this, a] { step(a, b); }); }\n", nullptr},
        {"disconnect", "void Job::stop() { disconnect(m_connection); m_connected = false; }\n", nullptr},
        {"words aside",
            "// connect(a, &A::x, b, &B::y, Qt::QueuedConnection); QtConcurrent::run(f); pthread_create(\n"
            "const char *hint = \"QTimer::singleShot(0, other, f) postEvent(o, e) std::jthread\";\n",
            nullptr},
    };
    for (const Case &c : cases) {
        std::string name = c.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        std::replace(name.begin(), name.end(), ':', '-');
        const fs::path root = ferrow::test::scratchDir(QString::fromStdString("thread-hop-" + name)).toStdString();
        writeFile(root / "source/transfer/Job.cpp", c.code);
        std::vector<std::string> expected;
        if (c.rule)
            expected.push_back(std::string("source/transfer/Job.cpp: ") + c.rule);
        EXPECT_EQ(describe(findRawHops(root, table()), false), expected) << c.name;
    }
}

} // namespace thread_hops
