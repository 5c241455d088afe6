#include "Operation.h"

namespace ferrow {

void Operation::cancel()
{
    std::function<void(Operation &)> onCancelled;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Finished || m_cancelled.exchange(true))
            return;
        onCancelled = m_onCancelled;
    }
    cancelled();
    if (onCancelled)
        onCancelled(*this);
}

bool Operation::isExecuting() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Executing;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Finished;
}

void Operation::setCompletion(std::function<void()> completion)
{
    std::lock_guard lock(m_mutex);
    m_completion = std::move(completion);
}

QString Operation::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void Operation::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

void Operation::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Ready)
            return;
        if (!m_cancelled)
            m_state = State::Executing;
    }
    if (isCancelled()) {
        finish();
        return;
    }
    main();
    if (!isAsynchronous())
        finish();
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    m_finishedCondition.wait(lock, [this] { return m_done; });
}

void Operation::finish()
{
    std::function<void()> completion;
    std::function<void(Operation &)> onFinished;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Finished)
            return;
        m_state = State::Finished;
        completion = std::move(m_completion);
        m_completion = nullptr;
        onFinished = std::move(m_onFinished);
        m_onFinished = nullptr;
        m_onCancelled = nullptr;
    }
    // Held so that the queue's bookkeeping may drop its reference safely.
    auto self = weak_from_this().lock();
    if (completion)
        completion();
    if (onFinished)
        onFinished(*this);
    // Waiters wake last, when the completion has run.
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_finishedCondition.notify_all();
}

BlockOperation::BlockOperation(std::function<void()> block)
    : m_block([block = std::move(block)](const Operation &) { block(); })
{
}

BlockOperation::BlockOperation(std::function<void(const Operation &)> block)
    : m_block(std::move(block))
{
}

void BlockOperation::main()
{
    if (m_block)
        m_block(*this);
}

} // namespace ferrow
