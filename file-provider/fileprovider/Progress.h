#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrow::fileprovider {

// The progress of one request, as the system watches and cancels it. A progress may have
// children that each stand for a share of its units; cancelling a progress cancels its
// children, and a child added to a cancelled progress is cancelled at once.
//
// A progress holds one cancellation handler: setting another replaces it. The handler runs once,
// on the thread that cancels, outside the progress's lock; one set on a progress that is already
// cancelled runs at once. Thread-safe.
class Progress : public std::enable_shared_from_this<Progress>
{
public:
    // -1: the total is not known (an indeterminate progress).
    static std::shared_ptr<Progress> make(qint64 totalUnitCount = -1);

    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    qint64 totalUnitCount() const;
    void setTotalUnitCount(qint64 count);
    qint64 completedUnitCount() const;
    void setCompletedUnitCount(qint64 count);
    // Own completed units plus each child's share, 0...1; 0 while the total is unknown.
    double fractionCompleted() const;
    // Of the completed units, those the far end confirmed it holds (a part the storage
    // answered, where completed counts the bytes handed to the socket); kept at most the
    // completed count. Children count as for fractionCompleted().
    void setConfirmedUnitCount(qint64 count);
    double fractionConfirmed() const;
    bool isFinished() const;

    void addChild(const std::shared_ptr<Progress> &child, qint64 pendingUnitCount);

    bool isCancelled() const;
    void cancel();
    void setCancellationHandler(std::function<void()> handler);

private:
    explicit Progress(qint64 totalUnitCount);
    // Completed or confirmed units, own and the children's shares, of the total.
    double fraction(bool confirmed) const;

    struct Child
    {
        std::shared_ptr<Progress> progress;
        qint64 pendingUnitCount = 0;
    };

    mutable std::mutex m_mutex;
    qint64 m_total = -1;
    qint64 m_completed = 0;
    qint64 m_confirmed = 0;
    bool m_cancelled = false;
    std::function<void()> m_cancellationHandler;
    std::vector<Child> m_children;
};

} // namespace ferrow::fileprovider
