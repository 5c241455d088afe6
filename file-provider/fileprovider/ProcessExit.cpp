#include "ProcessExit.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QCoreApplication>

#include <mutex>

namespace ferrow::fileprovider {

namespace {

std::mutex &handlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

ProcessExit::Handler &installed()
{
    static ProcessExit::Handler handler;
    return handler;
}

} // namespace

void ProcessExit::exit(int status)
{
    Handler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = installed();
    }
    if (handler) {
        handler(status);
        return;
    }
    log::flushAll();
    dispatchMain([status] { QCoreApplication::exit(status); });
}

void ProcessExit::setHandler(Handler handler)
{
    std::lock_guard lock(handlerMutex());
    installed() = std::move(handler);
}

} // namespace ferrow::fileprovider
