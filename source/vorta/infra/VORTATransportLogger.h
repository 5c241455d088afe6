#pragma once

#include "vorta/infra/LogFileBackend.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace ferrow {

// The transfer windows' log of the day: "vorta_transport_<yyyyMMdd>.jsonl" in the program's log
// folder's "VORTA" folder, named for the local date when the logger is made. The file is made
// empty; nothing writes records into it yet.
struct VORTATransportLogger
{
    std::shared_ptr<LogFileBackend> backend;

    // Today's file, open; none when it could not be made or opened.
    static std::shared_ptr<LogFileBackend> makeBackend();
    // The file for `moment` below `folder`.
    static std::shared_ptr<LogFileBackend> makeBackend(const QString &folder, const QDateTime &moment);
    // $XDG_STATE_HOME/FerrowOSX/Logs/VORTA
    static QString folder();
    static QString fileName(const QDateTime &moment);
};

} // namespace ferrow
