#pragma once

#include "PathPattern.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace ferrow::dev {

// A fault the service applies to matching requests instead of (or before) its normal answer.
//
//   faults.add(Fault::on("POST", "/oauth/token").respondWith(503).times(1));
//   faults.add(Fault::on("GET", "/files/[^/]+/token").dropConnection());
//   faults.add(Fault::on("GET", "/download/.*").dropMidBody());
//   faults.add(Fault::on("", "/users/me").after(std::chrono::milliseconds(300)));
//   faults.add(Fault::on("PUT", "/storage/.*/2").hangUpAfterBodyBytes(4096).times(1));
//   faults.add(Fault::on("PUT", "/storage/.*").slowBody(256 * 1024).lowerCaseHeaderNames());
//   faults.add(Fault::on("POST", "/folders").heldUntil(released.get_future().share()).times(1));
//   faults.add(Fault::on("", ".*").respondWith(500).everyNth(50));
//   faults.add(Fault::on("GET", "/folders/7/children").withQuery("offset", "600").heldUntil(released));
struct Fault
{
    enum class Drop {
        None,
        BeforeAnswer, // close the connection without sending anything
        MidBody,      // send the headers and half the body, then close
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    QString method;            // empty: every method
    PathPattern path;
    // Query items the request's query must hold, each with that value (decoded); none: any query.
    QList<QPair<QString, QString>> query;
    int status = 0;            // 0: keep the normal answer
    QByteArray body;
    QByteArray contentType = "application/json";
    std::chrono::milliseconds delay{0};
    // Held until this is ready (a promise kept or broken), or the service stops; after `delay`.
    // For a client whose state while the request is under way is to be looked at for as long
    // as that takes.
    std::shared_future<void> release;
    Drop drop = Drop::None;
    Handler handler;           // answers in place of the route when set
    int remaining = -1;        // how many more requests it applies to; negative: no limit
    int every = 1;             // applies to one matching request in this many (the last of each run)
    // Routes that read their body as it arrives (the storage's part uploads):
    qint64 bodyHangUpAfter = -1;      // close the connection once this many body bytes came in
    qint64 bodyRate = 0;              // take the body no faster than this (bytes per second)
    bool lowerCaseNames = false;      // the answer's header names in lower case ("etag")

    static Fault on(const QString &method, const PathPattern &path);

    // Applies only to requests whose query holds `key` with `value` (one page of a listing among
    // others of the same path, which may reach the service in any order).
    Fault &withQuery(const QString &key, const QString &value);

    Fault &respondWith(int status, const QByteArray &body = {},
                       const QByteArray &contentType = "application/json");
    Fault &respondWithJson(int status, const QJsonObject &body);
    Fault &respondWith(Handler handler);
    Fault &after(std::chrono::milliseconds delay);
    Fault &heldUntil(std::shared_future<void> release);
    Fault &dropConnection();
    Fault &dropMidBody();
    Fault &times(int count);
    Fault &everyNth(int count);
    Fault &hangUpAfterBodyBytes(qint64 bytes);
    Fault &slowBody(qint64 bytesPerSecond);
    Fault &lowerCaseHeaderNames();
};

// The faults of one service. Thread-safe; faults may be added and removed while it runs.
class FaultInjector
{
public:
    // Returns an id for remove() and appliedCount().
    int add(Fault fault);
    void remove(int id);
    void clear();
    // How many requests the fault was applied to so far.
    int appliedCount(int id) const;

    // The first fault that matches (method, path and, where the fault names any, the request's
    // query items) and has uses left; counts the use. Faults are tried in the order they were
    // added.
    std::optional<Fault> take(const QString &method, const QString &path, const QUrlQuery &query = {});

private:
    struct Entry
    {
        int id = 0;
        Fault fault;
        int applied = 0;
        int matched = 0;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::map<int, int> m_appliedOfRemoved;
    int m_nextId = 1;
};

} // namespace ferrow::dev
