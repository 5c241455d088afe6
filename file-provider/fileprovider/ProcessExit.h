#pragma once

#include <functional>

namespace ferrow::fileprovider {

// How an extension ends the process that serves it. By default the program's event loop ends
// with the status (on the main thread, so that the lines logged before go out); tests install
// their own handler.
class ProcessExit
{
public:
    using Handler = std::function<void(int status)>;

    ProcessExit() = delete;

    static void exit(int status);
    // An empty handler restores the default.
    static void setHandler(Handler handler);
};

} // namespace ferrow::fileprovider
