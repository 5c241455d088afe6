#pragma once

#include "vorta/Redux/Store/MainQueue.h"

#include "core/UserNotifications.h"

#include <functional>
#include <memory>

namespace ferrow {

class VORTAClientAPI;

// What the store's middleware and thunks reach outside the store: the gateway, the main queue
// their follow-up dispatches and delays go through, and the desktop's notices.
struct VORTAStoreServices
{
    std::shared_ptr<VORTAClientAPI> gateway;
    std::shared_ptr<MainQueue> mainQueue;
    // Hands a notice to the desktop; UserNotificationSender::shared() in the program.
    std::function<void(const UserNotification &notification)> deliverNotification;

    void deliver(const UserNotification &notification) const
    {
        if (deliverNotification)
            deliverNotification(notification);
    }

    // Work kept for later holds the queue weakly: the queue owns that work, and whatever is
    // pending when it goes is dropped.
    static void async(const std::weak_ptr<MainQueue> &queue, std::function<void()> fn)
    {
        if (const auto held = queue.lock())
            held->async(std::move(fn));
    }
    static void asyncAfter(const std::weak_ptr<MainQueue> &queue, std::chrono::milliseconds delay, std::function<void()> fn)
    {
        if (const auto held = queue.lock())
            held->asyncAfter(delay, std::move(fn));
    }
};

} // namespace ferrow
