#pragma once

#include "Operation.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ferrow {

// Runs Operations on worker threads, at most maxConcurrentOperationCount() at a time, in the
// order they were added.
//
//   OperationQueue queue(QStringLiteral("thumbnails"), 10);
//   queue.addOperation(std::make_shared<DownloadThumbnailOperation>(item));
//   queue.cancelAll();
//
// Destroying the queue cancels what is left and waits for the main() functions that are
// running; an asynchronous operation still executing may call finish() afterwards.
class OperationQueue : public QObject
{
    Q_OBJECT

public:
    // No limit of our own (the worker pool's size still applies).
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(QString name = {}, int maxConcurrentOperationCount = DefaultMaxConcurrentOperationCount,
                            QObject *parent = nullptr);
    ~OperationQueue() override;

    QString name() const;

    // An operation belongs to one queue once; adding it twice is a programming error.
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperation(std::function<void()> block);

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // Operations added and not yet finished (waiting or executing).
    int operationCount() const;
    std::vector<std::shared_ptr<Operation>> operations() const;

    void cancelAll();
    // Blocks until every operation added so far has finished. Don't call it on a thread that
    // the operations wait for.
    void waitUntilAllOperationsAreFinished();

    // A suspended queue starts no new operation; running ones go on.
    bool isSuspended() const;
    void setSuspended(bool suspended);

Q_SIGNALS:
    // Emitted on the thread where the count changed.
    void operationCountChanged(int count);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ferrow
