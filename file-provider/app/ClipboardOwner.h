#pragma once

#include "fileprovider/Pasteboard.h"

namespace ferrow::provider {

// The desktop's clipboard for the service, which runs without a display so that the mount
// outlives the desktop session's display (a process connected to an X server ends when the
// server does). Each text goes to a short program of its own on the session's display (this
// program with the command "clipboard-owner", started detached, the text in its environment,
// which only this user can read), which holds the text on the clipboard until another program
// takes the clipboard or the display ends. Any thread may call.
class ClipboardOwner : public fileprovider::Pasteboard
{
public:
    static const char *const Command;      // "clipboard-owner"
    static const char *const TextVariable; // "FERROW_CLIPBOARD_TEXT"

    // Whether the session has a display whose clipboard can be reached (DISPLAY or
    // WAYLAND_DISPLAY).
    static bool isAvailable();
    // True once the owner started.
    bool setString(const QString &text) override;

    // The owner's program: puts the text of its environment on the display's clipboard and stays
    // until the clipboard has another owner or the display goes; 1 when it could not.
    static int run(int &argc, char **argv);
};

} // namespace ferrow::provider
