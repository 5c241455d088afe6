#include "core/SystemContacts.h"

#include "core/Dispatch.h"

#include <mutex>

namespace ferrow {

namespace {

// Without a desktop address book: every fetch answers none.
class NoSystemContacts : public SystemContacts
{
public:
    void fetchContacts(Handler handler) override
    {
        dispatchMain([handler = std::move(handler)] { handler(std::nullopt); });
    }
};

std::mutex g_sharedMutex;
std::shared_ptr<SystemContacts> g_shared;

} // namespace

std::shared_ptr<SystemContacts> SystemContacts::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<NoSystemContacts>();
    return g_shared;
}

void SystemContacts::setShared(std::shared_ptr<SystemContacts> contacts)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(contacts);
}

} // namespace ferrow
