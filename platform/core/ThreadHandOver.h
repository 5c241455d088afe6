#pragma once

#include <QRunnable>
#include <QThreadPool>

#include <type_traits>
#include <utility>

// Hand-overs of work between threads that ThreadSanitizer can see.
//
// Qt is not built with ThreadSanitizer, so the ordering its own locks give to work handed to a
// QThreadPool or queued for another thread's event loop is invisible to it: everything the work reads that the starting thread wrote looks
// like a race. Where we hand work over ourselves, we tell it: the handing thread releases a token
// after its last write, the receiving thread acquires the same token before its first read.
// Outside a ThreadSanitizer build both are empty.

#if defined(__SANITIZE_THREAD__)
#define FERROW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FERROW_THREAD_SANITIZER 1
#endif
#endif

#if defined(FERROW_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace ferrow::handover {

// On the handing thread: what it wrote so far happens before whatever follows acquire(token).
inline void release(const void *token)
{
#if defined(FERROW_THREAD_SANITIZER)
    __tsan_release(const_cast<void *>(token));
#else
    (void)token;
#endif
}

// On the receiving thread, before it reads what was handed over with release(token).
inline void acquire(const void *token)
{
#if defined(FERROW_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void *>(token));
#else
    (void)token;
#endif
}

// Carries `work` into a call that Qt queues for another thread (QMetaObject::invokeMethod with a
// queued or blocking-queued connection), with the hand-over made visible. Qt copies or moves the
// work into the call it queues, in code compiled with ours; every copy and move releases the
// address it was made at once it is complete, and running the work, or dropping it unrun, first
// acquires that address, so no member needs to be read before. For a blocking call, `back`
// (an object of the caller's) is released when the work has run: the caller acquires it once the
// call returned, and so sees what the work did.
//
//   QMetaObject::invokeMethod(context, handover::Carried(std::move(fn)), Qt::QueuedConnection);
template <typename Work>
class Carried
{
public:
    explicit Carried(Work work, const void *back = nullptr)
        : m_work(std::move(work))
        , m_back(back)
    {
        release(this);
    }
    Carried(const Carried &other)
        : m_work(other.m_work)
        , m_back(other.m_back)
    {
        release(this);
    }
    Carried(Carried &&other) noexcept
        : m_work(std::move(other.m_work))
        , m_back(other.m_back)
    {
        release(this);
    }
    Carried &operator=(const Carried &) = delete;
    Carried &operator=(Carried &&) = delete;
    ~Carried() { acquire(this); }

    void operator()()
    {
        acquire(this);
        m_work();
        if (m_back)
            release(m_back);
    }

private:
    Work m_work;
    const void *m_back;
};

// Starts `work` on `pool`, as QThreadPool::start(work) does, with the hand-over made visible:
// the runnable that carries the work is the token.
template <typename Work>
void startInPool(QThreadPool &pool, Work &&work)
{
    class Runnable final : public QRunnable
    {
    public:
        explicit Runnable(Work &&work)
            : m_work(std::forward<Work>(work))
        {
        }
        void run() override
        {
            acquire(this);
            m_work();
        }

    private:
        std::decay_t<Work> m_work;
    };
    auto *runnable = new Runnable(std::forward<Work>(work));
    release(runnable);
    pool.start(runnable);
}

} // namespace ferrow::handover
