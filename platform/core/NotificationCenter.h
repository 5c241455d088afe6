#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace ferrow {

struct Notification
{
    QString name;
    // The poster's identity, for observers that only want one sender's notices; never
    // dereferenced by the centre.
    const void *object = nullptr;
    QVariantMap userInfo;
};

// Names one observation; removeObserver() ends it. Default-constructed tokens name nothing.
struct ObserverToken
{
    quint64 id = 0;
    bool isValid() const { return id != 0; }
    friend bool operator==(ObserverToken, ObserverToken) = default;
};

// In-process notifications by name.
//
//   auto token = NotificationCenter::defaultCenter().addObserver(
//       QStringLiteral("com.brindlecove.Ferrow.finishUploadJob"), this,
//       [this](const Notification &n) { reload(); });
//   NotificationCenter::defaultCenter().post(QStringLiteral("com.brindlecove.Ferrow.finishUploadJob"), job);
//
// The observation ends with removeObserver() or when its context object is destroyed. By
// default the handler runs on the posting thread, inside post(); with Delivery::ContextThread
// it runs later on the context's thread (SerialQueue::context() makes that a serial queue),
// and not at all if the context is gone by then. Thread-safe; handlers may add and remove
// observers and post.
class NotificationCenter
{
public:
    enum class Delivery { PosterThread, ContextThread };
    using Handler = std::function<void(const Notification &)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // An empty name observes every notification; a non-null object only that poster's.
    // `context` may be null for a poster-thread observer that is removed by hand.
    ObserverToken addObserver(const QString &name, QObject *context, Handler handler,
                              Delivery delivery = Delivery::PosterThread, const void *object = nullptr);
    void removeObserver(ObserverToken token);
    // Ends every observation whose context is `context`.
    void removeObservers(QObject *context);

    void post(const Notification &notification);
    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});

    int observerCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ferrow
