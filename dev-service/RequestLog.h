#pragma once

#include "PathPattern.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::dev {

// One part of a multipart/form-data body.
struct FormPart
{
    QString name;
    QString filename;
    QString contentType;
    QByteArray content;  // at most the log's body limit
    qint64 size = 0;     // of the whole content
    QByteArray sha1;     // hex SHA-1 of a file part a route read as it streamed (its bytes are not kept)
};

// One request as the service received it.
struct LoggedRequest
{
    quint64 sequence = 0;      // 1, 2, ... in order of arrival since the service was made
    QDateTime time;            // arrival, UTC
    QString method;
    QString path;              // decoded path, without the query
    QByteArray target;         // the request target as it arrived: path and query, still encoded
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // as received, in order
    QByteArray body;           // at most the log's body limit; empty for multipart forms (see parts) and
                               // for streamed bodies (storage parts), which are not kept
    qint64 bodySize = 0;       // of the whole body as it arrived (0 when it was refused unread)
    QMap<QString, QString> form; // text fields of a multipart or URL-encoded form body
    QList<FormPart> parts;     // parts of a multipart form, by name
    QString remoteAddress;     // "127.0.0.1" or "::1"
    QString localAddress;
    int status = 0;            // status of the answer; 0 while unanswered or when dropped
    bool dropped = false;      // the connection was closed by a fault

    // First value of a header, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QString queryValue(const QString &key) const;
    // The body parsed as a JSON object; empty when it is none.
    QJsonObject json() const;
    // The path as a log line may show it: parts that are secrets (download tokens) replaced by
    // "[redacted]". The query is never shown.
    QString printablePath() const;
};

// Every request the service received, for tests to assert on. Thread-safe: the service's
// worker threads append while a test reads.
class RequestLog
{
public:
    quint64 append(LoggedRequest request);
    void setStatus(quint64 sequence, int status);
    void markDropped(quint64 sequence);
    // The length of a body the route streamed, after it was read.
    void setBodySize(quint64 sequence, qint64 size);
    // The parts of a multipart body the route streamed, as it read them.
    void setParts(quint64 sequence, QList<FormPart> parts);
    // Keeps only the newest `count` requests (0: all, the default). A long-running service
    // sets it so that its memory stays bounded.
    void setCapacity(size_t count);
    // Bytes kept of each body and form part (DefaultBodyLimit unless set); the rest is counted
    // in bodySize only.
    static constexpr size_t DefaultBodyLimit = 1024 * 1024;
    void setBodyLimit(size_t bytes);
    size_t bodyLimit() const;

    std::vector<LoggedRequest> entries() const;
    std::optional<LoggedRequest> entry(quint64 sequence) const;
    // Requests whose method and path match, in order of arrival. An empty method matches all.
    std::vector<LoggedRequest> findAll(const QString &method, const PathPattern &path) const;
    std::optional<LoggedRequest> find(const QString &method, const PathPattern &path) const;
    std::optional<LoggedRequest> last(const QString &method, const PathPattern &path) const;
    int count(const QString &method, const PathPattern &path) const;
    int size() const;
    // Every request received since the log was made, the ones no longer kept or cleared too.
    quint64 received() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    LoggedRequest *findLocked(quint64 sequence);

    std::deque<LoggedRequest> m_entries;
    size_t m_capacity = 0;
    size_t m_bodyLimit = DefaultBodyLimit;
    quint64 m_nextSequence = 1;
};

} // namespace ferrow::dev
