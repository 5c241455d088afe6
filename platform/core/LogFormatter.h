#pragma once

#include "core/Log.h"

#include <QString>

namespace ferrow::log {

// Lays out one log message as the line that the file and system-log loggers write (| marks
// where the line ends):
//
//   2024-05-01 09:30:12.045 [W] [main] [PusherClient.cpp:88 handleEvent] [PusherClient] nil data. |
//
// time stamp (local time) and a blank unless disabled, level letter, queue label, source file
// name, line and function, then the message and a closing blank; no line break. While the
// process-wide dynamic level is exactly LevelDebug the function is left out. The message is
// written as one line (escapedForLine): a text from outside that it quotes cannot end the line
// and write one of its own.
class LogFormatter
{
public:
    LogFormatter();
    explicit LogFormatter(bool disabledTimestamp);

    QString formatLogMessage(const LogMessage &message) const;

    bool disabledTimestamp() const { return m_disabledTimestamp; }

private:
    bool m_disabledTimestamp = false;
};

// `text` with what would break a log line or change how it reads written as an escape: line
// feed "\n", carriage return "\r", tab "\t", and every other character isControlOrBidi() names
// (C0 and C1 controls, DEL, the line and paragraph separators, bidirectional marks, embeddings,
// overrides and isolates) as "\u" and four hex digits. Anything else, backslashes included,
// stays as it is.
QString escapedForLine(const QString &text);

// "E", "W", "I", "D", "V" for the five levels, "U" for any other flag value.
QString levelLetter(unsigned flag);

// The calling thread's sequence number for log lines: 1 on the process's main thread, then
// 2, 3, ... for other threads in the order they first ask. Stable for a thread's life; -1 only
// once the numbers have run out.
int threadLogNumber();

} // namespace ferrow::log
