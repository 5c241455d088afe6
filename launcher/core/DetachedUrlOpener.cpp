#include "DetachedUrlOpener.h"

#include <QProcess>

DetachedUrlOpener::DetachedUrlOpener(QString program)
    : m_program(std::move(program))
{
}

bool DetachedUrlOpener::open(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    // The URL is one argument; no shell sees it.
    return QProcess::startDetached(m_program, {url.toString(QUrl::FullyEncoded)});
}
