/*
 * Compiles a path pattern once, anchored at both ends, and tests whole request paths against it.
 */
#include "PathPattern.h"

namespace ferrow::dev {

PathPattern::PathPattern(const QString &pattern)
    : m_pattern(pattern)
    , m_regex(QRegularExpression::anchoredPattern(pattern))
{
}

PathPattern::PathPattern(const char *pattern)
    : PathPattern(QString::fromUtf8(pattern))
{
}

bool PathPattern::matches(const QString &path) const
{
    if (m_pattern.isEmpty())
        return true;
    // An expression that does not compile matches no path, instead of failing the request.
    return m_regex.isValid() && m_regex.match(path).hasMatch();
}

bool PathPattern::methodMatches(const QString &wanted, const QString &method)
{
    return wanted.isEmpty() || wanted.compare(method, Qt::CaseInsensitive) == 0;
}

} // namespace ferrow::dev
