/*
 * Builds descriptions of faults through chained setters and picks, for each request, the first one
 * that applies. The setters change one Fault in place and return it, so a chain can end as the
 * argument of add(). The entries, their counters and the counts of removed faults share one mutex.
 * take() only chooses and counts: delaying, dropping or answering is up to its caller.
 */
#include "FaultInjector.h"

#include <QJsonDocument>

#include <algorithm>

namespace ferrow::dev {

Fault Fault::on(const QString &method, const PathPattern &path)
{
    Fault fault;
    fault.method = method;
    fault.path = path;
    return fault;
}

Fault &Fault::withQuery(const QString &key, const QString &value)
{
    query.append({key, value});
    return *this;
}

Fault &Fault::respondWith(int newStatus, const QByteArray &newBody, const QByteArray &newContentType)
{
    status = newStatus;
    body = newBody;
    contentType = newContentType;
    return *this;
}

Fault &Fault::respondWithJson(int newStatus, const QJsonObject &newBody)
{
    return respondWith(newStatus, QJsonDocument(newBody).toJson(QJsonDocument::Compact));
}

Fault &Fault::respondWith(Handler newHandler)
{
    handler = std::move(newHandler);
    return *this;
}

Fault &Fault::after(std::chrono::milliseconds newDelay)
{
    delay = newDelay;
    return *this;
}

Fault &Fault::heldUntil(std::shared_future<void> newRelease)
{
    release = std::move(newRelease);
    return *this;
}

Fault &Fault::dropConnection()
{
    drop = Drop::BeforeAnswer;
    return *this;
}

Fault &Fault::dropMidBody()
{
    drop = Drop::MidBody;
    return *this;
}

Fault &Fault::times(int count)
{
    remaining = count;
    return *this;
}

Fault &Fault::everyNth(int count)
{
    // At least 1, since take() divides by it: everyNth(0) acts like everyNth(1).
    every = std::max(1, count);
    return *this;
}

Fault &Fault::hangUpAfterBodyBytes(qint64 bytes)
{
    bodyHangUpAfter = bytes;
    return *this;
}

Fault &Fault::slowBody(qint64 bytesPerSecond)
{
    bodyRate = bytesPerSecond;
    return *this;
}

Fault &Fault::lowerCaseHeaderNames()
{
    lowerCaseNames = true;
    return *this;
}

int FaultInjector::add(Fault fault)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    m_entries.push_back({id, std::move(fault), 0});
    return id;
}

void FaultInjector::remove(int id)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [id](const Entry &entry) { return entry.id == id; });
    if (it != m_entries.end()) {
        // Ids are not reused, so the count stays readable under this id after the entry is gone.
        m_appliedOfRemoved[id] = it->applied;
        m_entries.erase(it);
    }
}

void FaultInjector::clear()
{
    std::lock_guard lock(m_mutex);
    for (const auto &entry : m_entries)
        m_appliedOfRemoved[entry.id] = entry.applied;
    m_entries.clear();
}

int FaultInjector::appliedCount(int id) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &entry : m_entries) {
        if (entry.id == id)
            return entry.applied;
    }
    const auto it = m_appliedOfRemoved.find(id);
    // An id that was never given out reads as 0.
    return it == m_appliedOfRemoved.end() ? 0 : it->second;
}

std::optional<Fault> FaultInjector::take(const QString &method, const QString &path, const QUrlQuery &query)
{
    // A fault without query items matches any query. For a repeated key, one fitting value is
    // enough.
    const auto queryMatches = [&query](const Fault &fault) {
        return std::all_of(fault.query.cbegin(), fault.query.cend(), [&query](const QPair<QString, QString> &item) {
            return query.allQueryItemValues(item.first, QUrl::FullyDecoded).contains(item.second);
        });
    };
    std::lock_guard lock(m_mutex);
    for (auto &entry : m_entries) {
        Fault &fault = entry.fault;
        // A used-up fault stays in the list, where appliedCount() still finds it.
        if (fault.remaining == 0)
            continue;
        if (!PathPattern::methodMatches(fault.method, method) || !fault.path.matches(path) || !queryMatches(fault))
            continue;
        // Counts matches, not requests: with everyNth(3) the 3rd and 6th match apply. The others
        // fall through to later faults.
        if (++entry.matched % fault.every != 0)
            continue;
        // Only applied matches use up times(); a negative count stays as it is and never runs out.
        if (fault.remaining > 0)
            --fault.remaining;
        ++entry.applied;
        // A copy, so removing the fault later does not disturb the request that took it.
        return fault;
    }
    return std::nullopt;
}

} // namespace ferrow::dev
