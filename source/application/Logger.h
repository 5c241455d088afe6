#pragma once

namespace ferrow {

// FerrowOSX's logging set-up.
class Logger
{
public:
    // Sends every error, warning and info line of the program to the daily log files in
    // "$XDG_STATE_HOME/FerrowOSX/Logs/" (seven kept) and to the system log, then writes the
    // start banner. Called once, first thing in the run, before anything else logs.
    static void startUp();
};

} // namespace ferrow
