#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace ferrow::fileprovider {

// A completion that passes on only its first call. A request is answered exactly once: when a
// cancellation has answered it, the work that comes to an end afterwards finds its answer
// dropped. Copies share one gate; thread-safe.
template <class... Args>
class Once
{
public:
    Once() = default;
    explicit Once(std::function<void(Args...)> completion)
        : m_state(std::make_shared<State>())
    {
        m_state->completion = std::move(completion);
    }

    // True when this call was the one passed on.
    bool operator()(Args... args) const
    {
        if (!m_state || m_state->called.exchange(true))
            return false;
        std::function<void(Args...)> completion = std::move(m_state->completion);
        m_state->completion = nullptr;
        if (completion)
            completion(std::forward<Args>(args)...);
        return true;
    }

    bool wasCalled() const { return m_state && m_state->called.load(); }

private:
    struct State
    {
        std::atomic<bool> called{false};
        std::function<void(Args...)> completion;
    };
    std::shared_ptr<State> m_state;
};

} // namespace ferrow::fileprovider
