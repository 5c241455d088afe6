#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace ferrow {

// A current value and its changes: a new observer gets the current value at once, then every
// value accepted later (also one equal to the current). An observation ends when its context
// object is destroyed. Main thread only.
template<typename T>
class BehaviorRelay
{
public:
    explicit BehaviorRelay(T initial = T())
        : m_value(std::move(initial))
    {
    }

    const T &value() const { return m_value; }

    void accept(T value)
    {
        m_value = std::move(value);
        // Observers may subscribe from inside a delivery; deliver to those present now.
        const auto observers = m_observers;
        for (const auto &observer : observers) {
            if (observer.context)
                observer.deliver(m_value);
        }
        std::erase_if(m_observers, [](const Observer &o) { return !o.context; });
    }

    void subscribe(QObject *context, std::function<void(const T &)> deliver)
    {
        deliver(m_value);
        m_observers.push_back(Observer{QPointer<QObject>(context), std::move(deliver)});
    }

private:
    struct Observer
    {
        QPointer<QObject> context;
        std::function<void(const T &)> deliver;
    };

    T m_value;
    std::vector<Observer> m_observers;
};

} // namespace ferrow
