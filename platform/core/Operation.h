#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ferrow {

class OperationQueue;

// One unit of work for an OperationQueue. Subclasses put the work in main(), which runs on a
// worker thread of the queue; long work checks isCancelled() now and then.
//
// An asynchronous operation (isAsynchronous() true) is still executing after main() returns
// — it has started a request, say — and calls finish() itself when the work is done, on any
// thread. A synchronous one is finished when main() returns.
//
// Cancelling an operation that has not started finishes it without running main(); cancelling
// a running one only sets the flag (and calls cancelled()). Either way the completion runs once.
class Operation : public std::enable_shared_from_this<Operation>
{
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    bool isExecuting() const;
    bool isFinished() const;
    virtual bool isAsynchronous() const { return false; }

    // Runs once after the operation finished (cancelled or not), on the thread that finished
    // it, before its queue counts it out.
    void setCompletion(std::function<void()> completion);

    QString name() const;
    void setName(const QString &name);

    // Runs the operation on the calling thread; queues call it on their workers.
    void start();
    // Blocks until the operation has finished.
    void waitUntilFinished();

protected:
    virtual void main() = 0;
    // Called on the cancelling thread when cancel() first sets the flag, so that an
    // asynchronous operation can abort its request.
    virtual void cancelled() {}
    // Marks the operation finished; asynchronous operations call it when done. Later calls
    // do nothing.
    void finish();

private:
    friend class OperationQueue;
    enum class State { Ready, Executing, Finished };

    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCondition;
    State m_state = State::Ready;
    bool m_done = false; // finished and the completion has run
    std::atomic<bool> m_cancelled{false};
    bool m_enqueued = false;
    QString m_name;
    std::function<void()> m_completion;
    // Set by the queue holding the operation.
    std::function<void(Operation &)> m_onFinished;
    std::function<void(Operation &)> m_onCancelled;
};

// An operation running a function. The function may take the operation to poll isCancelled().
class BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block);
    explicit BlockOperation(std::function<void(const Operation &)> block);

protected:
    void main() override;

private:
    std::function<void(const Operation &)> m_block;
};

} // namespace ferrow
