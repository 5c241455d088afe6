// Returns from main while a serial queue is at work, as a program ends with jobs still running:
// the queue is kept for the whole process (as the upload and download jobs' queues are), and it
// delivers to itself all the time (a task that submits the next, a timer that fires at once,
// hops to the main thread). Once the application object is gone, nothing may run on a queue: an
// event delivered then reads the application that was. Checked after main has returned and the
// application is destroyed; the exit code says what went wrong:
//   3  a queue's thread still ran;
//   4  a task ran without the application.
//   queue_exit_helper

#include "core/Dispatch.h"
#include "core/SerialQueue.h"

#include "ThreadEndCheck.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

struct Watch
{
    ferrow::SerialQueue *queue = nullptr; // kept for the process, never destroyed
    std::atomic<int> tasks{0};
    std::atomic<bool> ranWithoutApplication{false};
};

// Never destroyed: the queue may still use it while the process ends.
Watch &watch()
{
    static auto *const made = new Watch;
    return *made;
}

void counted()
{
    if (!QCoreApplication::instance())
        watch().ranWithoutApplication = true;
    ++watch().tasks;
}

void keepBusy(ferrow::SerialQueue &queue)
{
    queue.async([&queue] {
        counted();
        ferrow::dispatchMain([] {});
        keepBusy(queue);
    });
}

// Made before main, so destroyed after it and after the application object main made (and
// after g_threadEnded, made later).
struct CheckTheTasks
{
    ~CheckTheTasks()
    {
        if (watch().ranWithoutApplication) {
            std::fputs("a task ran without the application\n", stderr);
            _exit(4);
        }
    }
};

CheckTheTasks g_tasks;
ferrow::test::ThreadEndCheck g_threadEnded("a queue's thread still runs after the application\n");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto *const kept = watch().queue = new ferrow::SerialQueue(QStringLiteral("QueueExitHelper.kept"));
    g_threadEnded.watch(kept->context()->thread());
    keepBusy(*kept);
    kept->async([kept] {
        auto *timer = new QTimer(kept->context());
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, counted);
        timer->start();
    });
    while (watch().tasks.load() < 1000)
        QThread::msleep(1);
    return 0;
}
