#pragma once

#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace ferrow::test {

// For a helper program that returns from main while work is under way: made as a global before
// main, it is destroyed after main has returned and the application object main made is gone,
// and then checks that the thread it watches has ended. If not, it says `complaint` on the
// standard error and ends the process with exit code 3.
//
//   ferrow::test::ThreadEndCheck g_check("the queue's thread still runs after the application\n");
//   int main(...) { QCoreApplication app(...); ... g_check.watch(thread); ... return 0; }
class ThreadEndCheck
{
public:
    explicit ThreadEndCheck(const char *complaint)
        : m_complaint(complaint)
    {
    }
    ThreadEndCheck(const ThreadEndCheck &) = delete;
    ThreadEndCheck &operator=(const ThreadEndCheck &) = delete;
    ~ThreadEndCheck()
    {
        if (m_thread && !m_thread->isFinished()) {
            std::fputs(m_complaint, stderr);
            _exit(3);
        }
    }

    void watch(QThread *thread) { m_thread = thread; }

private:
    const char *m_complaint;
    QThread *m_thread = nullptr;
};

} // namespace ferrow::test
