/*
 * Writes a warning whose prefix comes from this file's own tag.
 */
#include "core/Log.h"

FERROW_LOG_TAG("LogTagPeer");

void logFromTagPeer(const QString &text)
{
    TLOG_WARN(text);
}
