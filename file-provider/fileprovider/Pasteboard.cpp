#include "Pasteboard.h"

#include <mutex>

namespace ferrow::fileprovider {

namespace {

std::mutex &sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Pasteboard> &sharedPasteboard()
{
    static std::shared_ptr<Pasteboard> pasteboard;
    return pasteboard;
}

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::shared()
{
    std::lock_guard lock(sharedMutex());
    return sharedPasteboard();
}

void Pasteboard::setShared(std::shared_ptr<Pasteboard> pasteboard)
{
    std::lock_guard lock(sharedMutex());
    sharedPasteboard() = std::move(pasteboard);
}

} // namespace ferrow::fileprovider
