// Ends while lines are still being written, as a program whose pool threads are never joined
// does: main queues lines on the logging thread and returns without draining them, and a thread
// left running writes one more line late in the end, after the objects made during main are gone.
// Every line goes to standard output.
//   log_exit_helper

#include "core/Log.h"
#include "core/LogDestinations.h"
#include "TimeScale.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Between the program's end and the thread left running; never destroyed, as the thread may
// still use it when the process's last destructors run.
struct LateLine
{
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool written = false;
};

LateLine &lateLine()
{
    static auto *late = new LateLine;
    return *late;
}

// Made before main, so destroyed after everything main and the logging made: asks the thread for
// its line then, and gives it a while to write it.
struct AskForTheLateLineLast
{
    AskForTheLateLineLast() { lateLine(); }
    ~AskForTheLateLineLast()
    {
        LateLine &late = lateLine();
        std::unique_lock lock(late.mutex);
        late.asked = true;
        late.changed.notify_all();
        late.changed.wait_for(lock, ferrow::test::scaled(std::chrono::seconds(30)), [&] { return late.written; });
    }
};

AskForTheLateLineLast g_askLast;

} // namespace

int main()
{
    ferrow::log::addLogger(std::make_shared<ferrow::log::ConsoleLogger>(stdout), ferrow::log::LevelAll);
    ferrow::log::setAsynchronousLogging(true);
    std::thread([] {
        LateLine &late = lateLine();
        std::unique_lock lock(late.mutex);
        late.changed.wait(lock, [&] { return late.asked; });
        LOG_INFO(QStringLiteral("late line"));
        late.written = true;
        late.changed.notify_all();
    }).detach();
    for (int i = 0; i < 100; ++i)
        LOG_INFO(QStringLiteral("queued line %1").arg(i));
    return 0;
}
