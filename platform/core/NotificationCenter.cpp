#include "NotificationCenter.h"

#include "Dispatch.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace ferrow {

struct NotificationCenter::State
{
    struct Observer
    {
        quint64 id = 0;
        QString name;
        const void *object = nullptr;
        QObject *context = nullptr;
        NotificationCenter::Handler handler;
        NotificationCenter::Delivery delivery = NotificationCenter::Delivery::PosterThread;
        std::atomic<bool> active{true};
        // Held while a call is posted to `context`, and while the observer is switched off, so that
        // a context being destroyed on another thread is never posted to after it said so.
        std::mutex dispatchMutex;
        QMetaObject::Connection contextConnection;

        bool matches(const Notification &n) const
        {
            return (name.isEmpty() || name == n.name) && (!object || object == n.object);
        }
    };

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
    std::atomic<quint64> nextId{1};

    // Takes the observers out under the lock; disconnecting and flagging happen outside it.
    template<typename Predicate>
    void removeIf(Predicate predicate)
    {
        std::vector<std::shared_ptr<Observer>> removed;
        {
            std::lock_guard lock(mutex);
            for (auto it = observers.begin(); it != observers.end();) {
                if (predicate(**it)) {
                    removed.push_back(*it);
                    it = observers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto &observer : removed) {
            {
                std::lock_guard lock(observer->dispatchMutex);
                observer->active = false;
            }
            QObject::disconnect(observer->contextConnection);
        }
    }
};

NotificationCenter::NotificationCenter()
    : m_state(std::make_shared<State>())
{
}

NotificationCenter::~NotificationCenter()
{
    m_state->removeIf([](const State::Observer &) { return true; });
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const QString &name, QObject *context, Handler handler,
                                              Delivery delivery, const void *object)
{
    if (!handler)
        return {};
    if (delivery == Delivery::ContextThread && !context)
        qFatal("NotificationCenter: context-thread delivery needs a context object");
    auto observer = std::make_shared<State::Observer>();
    observer->id = m_state->nextId++;
    observer->name = name;
    observer->object = object;
    observer->context = context;
    observer->handler = std::move(handler);
    observer->delivery = delivery;
    if (context) {
        std::weak_ptr<State> weakState = m_state;
        const quint64 id = observer->id;
        observer->contextConnection = QObject::connect(context, &QObject::destroyed, [weakState, id] {
            if (auto state = weakState.lock())
                state->removeIf([id](const State::Observer &o) { return o.id == id; });
        });
    }
    std::lock_guard lock(m_state->mutex);
    m_state->observers.push_back(observer);
    return ObserverToken{observer->id};
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    if (token.isValid())
        m_state->removeIf([id = token.id](const State::Observer &o) { return o.id == id; });
}

void NotificationCenter::removeObservers(QObject *context)
{
    if (context)
        m_state->removeIf([context](const State::Observer &o) { return o.context == context; });
}

void NotificationCenter::post(const Notification &notification)
{
    std::vector<std::shared_ptr<State::Observer>> targets;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto &observer : m_state->observers) {
            if (observer->matches(notification))
                targets.push_back(observer);
        }
    }
    for (const auto &observer : targets) {
        // An earlier handler may have removed this one.
        if (!observer->active)
            continue;
        if (observer->delivery == Delivery::ContextThread) {
            std::lock_guard lock(observer->dispatchMutex);
            if (!observer->active)
                continue;
            dispatchTo(observer->context, [observer, notification] {
                if (observer->active)
                    observer->handler(notification);
            });
        } else {
            observer->handler(notification);
        }
    }
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification{name, object, userInfo});
}

int NotificationCenter::observerCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->observers.size());
}

} // namespace ferrow
