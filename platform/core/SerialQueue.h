#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace ferrow {

// A named serial queue: tasks run one at a time, in the order they were submitted, on one
// worker thread of its own. The thread runs a Qt event loop, so timers, sockets and network
// replies made by a task work there, and log lines written by a task carry the queue's label.
//
//   SerialQueue queue(QStringLiteral("FileUploadJob.serialQueue"));
//   queue.async([this] { step(); });
//   int n = 0; queue.sync([&] { n = m_count; });
//
// Destroying the queue runs the tasks already submitted, then stops the thread; tasks waiting
// in after() are dropped.
//
// No queue outlives the application object: a queue still there when the application is
// destroyed (one kept for the whole process, or one whose owner lives on) ends at the start of
// that destruction, while the application still exists, the same way (the tasks submitted so
// far run, then its thread stops). What it is handed afterwards is dropped, sync() included,
// and its context() stays, without a thread to run anything it is sent, until the queue goes.
class SerialQueue
{
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return m_label; }

    // Submits fn to run after every task submitted before it.
    void async(std::function<void()> fn);
    // Submits fn and waits until it has run. Called on the queue itself, runs fn inline (a
    // serial queue waiting on itself would never wake).
    void sync(const std::function<void()> &fn);
    // Submits fn once `delay` has passed (real time).
    void after(std::chrono::milliseconds delay, std::function<void()> fn);

    // True when the calling code runs on this queue.
    bool isCurrent() const;
    // The queue running the calling code, or nullptr.
    static SerialQueue *current();

    // An object living on the queue's thread: dispatchTo(queue.context(), fn) and signal
    // connections with it as context run on this queue.
    QObject *context() const { return m_context; }

    // The thread and what ends it, shared with the application's end (SerialQueue.cpp).
    struct Worker;

private:
    QString m_label;
    std::shared_ptr<Worker> m_worker;
    QObject *m_context = nullptr;
};

} // namespace ferrow
