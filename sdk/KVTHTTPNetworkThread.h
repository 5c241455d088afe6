#pragma once

// The network thread that carries every session's requests while an application lives, and the
// workers of the sessions on it. For the session's own files.

#include "KVTHTTPConnectionPool.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace kvt {

// Owns the QNetworkAccessManager on the network thread (on the thread that made the session when
// there is no application).
class KVTHTTPSessionWorker : public QObject
{
public:
    explicit KVTHTTPSessionWorker(std::shared_ptr<QNetworkCookieJar> cookies)
        : m_cookies(std::move(cookies))
    {
    }
    ~KVTHTTPSessionWorker() override;

    QNetworkAccessManager *manager()
    {
        if (!m_manager) {
            m_manager = new QNetworkAccessManager(this);
            // The session's jar, which has no thread: the manager does not take it over.
            m_manager->setCookieJar(m_cookies.get());
        }
        return m_manager;
    }

    // The kept-alive connections of the session's small requests; they share the manager's
    // cookies.
    KVTHTTPConnectionPool *pool(int maximumConnectionsPerHost)
    {
        if (!m_pool) {
            m_pool = new KVTHTTPConnectionPool(this);
            m_pool->setCookieJar(m_cookies.get());
        }
        m_pool->setMaximumIdlePerOrigin(maximumConnectionsPerHost);
        return m_pool;
    }
    KVTHTTPConnectionPool *existingPool() const { return m_pool; }

private:
    std::shared_ptr<QNetworkCookieJar> m_cookies;
    QNetworkAccessManager *m_manager = nullptr;
    KVTHTTPConnectionPool *m_pool = nullptr;
};

// A session's hold on its worker; empty once the worker is gone. Guarded by the registry's mutex.
struct KVTHTTPSessionWorkerSlot
{
    KVTHTTPSessionWorker *worker = nullptr;
    bool onNetworkThread = false;
};

// The network thread, which carries every session made while an application lives: their
// requests are started and their replies read there, whoever made them, so that no request waits
// for a busy main thread. It holds the workers of live sessions, and those of released sessions
// still waiting for its event loop to delete them. The application's teardown deletes whatever is
// left on that thread and stops it before the application drops its queued events, so that no
// network object outlives it and no session released afterwards has to post to an event queue
// that is being torn down.
struct KVTHTTPWorkerRegistry
{
    std::mutex mutex;
    std::vector<std::weak_ptr<KVTHTTPSessionWorkerSlot>> live;
    std::vector<KVTHTTPSessionWorker *> released;
    QThread *thread = nullptr;
    QObject *threadContext = nullptr; // lives on `thread`
    bool teardownHooked = false;
};

// The registry of the network thread and its workers; never destroyed (sessions may be released
// after static destructors ran).
KVTHTTPWorkerRegistry &networkThreadRegistry();

// The network thread, started when first needed; with the registry's mutex held.
QThread *networkThread(KVTHTTPWorkerRegistry &registry);

} // namespace kvt
