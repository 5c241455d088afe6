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

std::mutex g_sharedSystemContactsMutex;
std::shared_ptr<SystemContacts> g_sharedSystemContacts;

} // namespace

std::shared_ptr<SystemContacts> SystemContacts::shared()
{
    std::lock_guard lock(g_sharedSystemContactsMutex);
    if (!g_sharedSystemContacts)
        g_sharedSystemContacts = std::make_shared<NoSystemContacts>();
    return g_sharedSystemContacts;
}

void SystemContacts::setShared(std::shared_ptr<SystemContacts> contacts)
{
    std::lock_guard lock(g_sharedSystemContactsMutex);
    g_sharedSystemContacts = std::move(contacts);
}

} // namespace ferrow
