#pragma once

#include <QRegularExpression>
#include <QString>

namespace ferrow::dev {

// A request path pattern: a regular expression matched against the whole path (no query). A
// plain path such as "/oauth/token" matches itself; "/files/[^/]+/token" matches every file.
// An empty pattern matches every path.
class PathPattern
{
public:
    PathPattern() = default;
    PathPattern(const QString &pattern); // NOLINT: implicit on purpose, tests pass plain strings
    PathPattern(const char *pattern);    // NOLINT

    bool matches(const QString &path) const;
    // An empty method matches every method; otherwise compared case-insensitively.
    static bool methodMatches(const QString &wanted, const QString &method);

    const QString &pattern() const { return m_pattern; }
    bool isValid() const { return m_pattern.isEmpty() || m_regex.isValid(); }

private:
    QString m_pattern;
    QRegularExpression m_regex;
};

} // namespace ferrow::dev
