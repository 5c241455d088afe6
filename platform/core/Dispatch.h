#pragma once

#include <QObject>

#include <chrono>
#include <functional>

// Hopping between threads.
//
// Completions of background work run on the main thread unless a caller asks otherwise. Work
// handed to the main thread as such goes through the dispatchMain helpers below, so that "runs on
// the main thread" can be read off the call site and ThreadSanitizer sees the hand-over
// (ThreadHandOver.h). Work meant for one object runs on that object's thread instead: dispatchTo,
// dispatchToSync or a SerialQueue. Work that blocks or takes long goes to dispatchBackground, not
// to a thread of its own. layout_tests flags every other way outside these helpers: a queued
// QMetaObject::invokeMethod or connect, a QTimer::singleShot aimed at another object than the
// caller's own, a posted event, a thread of its own (detached std::thread, QThread::create,
// std::jthread, pthread_create), a std::async or QtConcurrent.

namespace ferrow {

// True on the thread of the QCoreApplication (false when there is no application object).
bool isMainThread();

// Runs fn on the main thread, later: always queued, even when called from the main thread, so
// the caller's stack unwinds first. Dropped when the application object is gone.
void dispatchMain(std::function<void()> fn);

// Runs fn on the main thread and waits for it. Runs inline when called on the main thread.
// Never call it from a thread that the main thread may be waiting for.
void dispatchMainSync(const std::function<void()> &fn);

// Runs fn on the main thread once `delay` has passed (real time, from a main-thread timer).
void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> fn);
inline void dispatchMainAfter(int delayMs, std::function<void()> fn)
{
    dispatchMainAfter(std::chrono::milliseconds(delayMs), std::move(fn));
}

// Runs fn later on the thread of `context` (a QObject, or SerialQueue::context()). The call is
// dropped when the context is destroyed before it runs. `context` must be alive when this is
// called.
void dispatchTo(QObject *context, std::function<void()> fn);

// Runs fn on the thread of `context` once `delay` has passed, from a timer of that thread; dropped
// when the context is destroyed first. `context` must be alive when this is called.
void dispatchToAfter(QObject *context, std::chrono::milliseconds delay, std::function<void()> fn);

// Calls `slot` with the arguments of each emission of `signal` later, on the thread of `context`
// (a queued connection: the emitting thread never waits, and emissions from one thread arrive in
// their order); dropped once the context is destroyed. For an object of another thread (a job on
// its own queue) or a report handled after the call that made it. Disconnect with the answer.
template <typename Sender, typename Signal, typename Context, typename Slot>
QMetaObject::Connection dispatchSignal(const Sender *sender, Signal signal, const Context *context, Slot slot)
{
    return QObject::connect(sender, signal, context, std::move(slot), Qt::QueuedConnection);
}

// Runs fn on the thread of `context` and waits for it (nothing, without a context). Runs inline
// when called on that thread.
// Never call it from a thread that the context's thread may be waiting for.
void dispatchToSync(QObject *context, const std::function<void()> &fn);

// Runs fn on a thread of the background pool: for work that blocks or takes long (a folder's
// download, a PAC script, reading the address books, removing large files). The pool starts
// another thread whenever all of its threads are busy, so that such work never waits for
// other work, and nothing waits for it at exit.
void dispatchBackground(std::function<void()> fn);

} // namespace ferrow
