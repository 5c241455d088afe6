#include "RequestLog.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace ferrow::dev {

QByteArray LoggedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool LoggedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString LoggedRequest::queryValue(const QString &key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QJsonObject LoggedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString LoggedRequest::printablePath() const
{
    // Paths whose segments are secrets of their own: the token in a download URL is the whole
    // permission to the file.
    static const QRegularExpression secretSegments[] = {
        QRegularExpression(QStringLiteral("^(/download/)[^/]+")),
        // A stream key opens a video's segments, and a share link key the link's files.
        QRegularExpression(QStringLiteral("^(/streams/)[^/]+")),
        QRegularExpression(QStringLiteral("^(/dl/)[^/]+")),
        // The one-time device-authorization page signs a computer in for whoever opens it.
        QRegularExpression(QStringLiteral("^(/devices/authorize/)[^/]+")),
    };
    QString shown = path;
    for (const QRegularExpression &pattern : secretSegments)
        shown.replace(pattern, QStringLiteral("\\1[redacted]"));
    return shown;
}

void RequestLog::setBodyLimit(size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_bodyLimit = bytes;
}

size_t RequestLog::bodyLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_bodyLimit;
}

quint64 RequestLog::append(LoggedRequest request)
{
    std::lock_guard lock(m_mutex);
    request.sequence = m_nextSequence++;
    m_entries.push_back(std::move(request));
    const quint64 sequence = m_entries.back().sequence;
    while (m_capacity > 0 && m_entries.size() > m_capacity)
        m_entries.pop_front();
    return sequence;
}

LoggedRequest *RequestLog::findLocked(quint64 sequence)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->sequence == sequence)
            return &*it;
    }
    return nullptr;
}

void RequestLog::setStatus(quint64 sequence, int status)
{
    std::lock_guard lock(m_mutex);
    if (LoggedRequest *entry = findLocked(sequence))
        entry->status = status;
}

void RequestLog::markDropped(quint64 sequence)
{
    std::lock_guard lock(m_mutex);
    if (LoggedRequest *entry = findLocked(sequence))
        entry->dropped = true;
}

void RequestLog::setBodySize(quint64 sequence, qint64 size)
{
    std::lock_guard lock(m_mutex);
    if (LoggedRequest *entry = findLocked(sequence))
        entry->bodySize = size;
}

void RequestLog::setParts(quint64 sequence, QList<FormPart> parts)
{
    std::lock_guard lock(m_mutex);
    if (LoggedRequest *entry = findLocked(sequence))
        entry->parts = std::move(parts);
}

void RequestLog::setCapacity(size_t count)
{
    std::lock_guard lock(m_mutex);
    m_capacity = count;
    while (m_capacity > 0 && m_entries.size() > m_capacity)
        m_entries.pop_front();
}

std::vector<LoggedRequest> RequestLog::entries() const
{
    std::lock_guard lock(m_mutex);
    return {m_entries.begin(), m_entries.end()};
}

std::optional<LoggedRequest> RequestLog::entry(quint64 sequence) const
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->sequence == sequence)
            return *it;
    }
    return std::nullopt;
}

std::vector<LoggedRequest> RequestLog::findAll(const QString &method, const PathPattern &path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<LoggedRequest> found;
    for (const auto &entry : m_entries) {
        if (PathPattern::methodMatches(method, entry.method) && path.matches(entry.path))
            found.push_back(entry);
    }
    return found;
}

std::optional<LoggedRequest> RequestLog::find(const QString &method, const PathPattern &path) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &entry : m_entries) {
        if (PathPattern::methodMatches(method, entry.method) && path.matches(entry.path))
            return entry;
    }
    return std::nullopt;
}

std::optional<LoggedRequest> RequestLog::last(const QString &method, const PathPattern &path) const
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (PathPattern::methodMatches(method, it->method) && path.matches(it->path))
            return *it;
    }
    return std::nullopt;
}

int RequestLog::count(const QString &method, const PathPattern &path) const
{
    return int(findAll(method, path).size());
}

int RequestLog::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

quint64 RequestLog::received() const
{
    std::lock_guard lock(m_mutex);
    return m_nextSequence - 1;
}

void RequestLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

} // namespace ferrow::dev
