/*
 * Passes a URL, fully percent-encoded, to a program started detached from this process.
 */
#include "UrlOpener.h"

#include <QProcess>

XdgUrlOpener::XdgUrlOpener(QString program)
    : m_program(std::move(program))
{
}

bool XdgUrlOpener::openUrl(const QUrl &url)
{
    return QProcess::startDetached(m_program, {url.toString(QUrl::FullyEncoded)});
}
