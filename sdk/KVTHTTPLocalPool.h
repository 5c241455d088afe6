#pragma once

// A session's kept-alive connections on the threads that carry their own requests
// (KVTHTTPSession::carryRequestsOn). For the session's own files.

#include "KVTHTTPConnectionPool.h"

#include <QNetworkCookieJar>

#include <map>
#include <memory>
#include <mutex>

namespace kvt {

class KVTHTTPSession;
class KVTHTTPLocalPool;

// The connection pools of one session on the threads that carry their own requests, by the
// context each thread named.
struct KVTHTTPLocalPools
{
    std::mutex mutex;
    std::map<QObject *, KVTHTTPLocalPool *> pools;
    bool released = false;
};

// A session's kept connections on a thread that carries its own requests: a child of the
// thread's context, so they go with it, and the tasks still on them end as cancelled.
class KVTHTTPLocalPool : public KVTHTTPConnectionPool
{
public:
    KVTHTTPLocalPool(QObject *context, std::weak_ptr<KVTHTTPSession> session, std::weak_ptr<KVTHTTPLocalPools> registry,
                     std::shared_ptr<QNetworkCookieJar> cookies)
        : KVTHTTPConnectionPool(context)
        , m_context(context)
        , m_session(std::move(session))
        , m_registry(std::move(registry))
        , m_cookies(std::move(cookies))
    {
        setCookieJar(m_cookies.get());
    }

    ~KVTHTTPLocalPool() override;

private:
    QObject *m_context;
    std::weak_ptr<KVTHTTPSession> m_session;
    std::weak_ptr<KVTHTTPLocalPools> m_registry;
    std::shared_ptr<QNetworkCookieJar> m_cookies;
};

} // namespace kvt
