#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace ferrow {

// Shared by the success and failure closures of one service request, so that exactly one
// outcome counts: the first closure to run, or, when the SDK lets go of both without running
// either (a request abandoned with its session, as at logout), the `dropped` handler. That one
// runs on whichever thread released the closures last, so it should only hand over to the
// owner's queue.
//
//   auto watch = ServiceRequestWatch::make([=] { post([=] { requestDropped(); }); });
//   client.knock(..., [watch] { if (watch->answer()) done(); },
//                     [watch](const Error &e) { if (watch->answer()) failed(e); }, context);
class ServiceRequestWatch
{
public:
    static std::shared_ptr<ServiceRequestWatch> make(std::function<void()> dropped)
    {
        return std::shared_ptr<ServiceRequestWatch>(new ServiceRequestWatch(std::move(dropped)));
    }

    ~ServiceRequestWatch()
    {
        if (!m_answered.load() && m_dropped)
            m_dropped();
    }
    ServiceRequestWatch(const ServiceRequestWatch &) = delete;
    ServiceRequestWatch &operator=(const ServiceRequestWatch &) = delete;

    // True for the first outcome only.
    bool answer() { return !m_answered.exchange(true); }

private:
    explicit ServiceRequestWatch(std::function<void()> dropped)
        : m_dropped(std::move(dropped))
    {
    }

    std::atomic<bool> m_answered{false};
    std::function<void()> m_dropped;
};

} // namespace ferrow
