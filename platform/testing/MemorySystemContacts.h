#pragma once

#include "core/Dispatch.h"
#include "core/SystemContacts.h"

namespace ferrow::test {

// A desktop address book held in memory: the given contacts, or none for a desktop without one.
//
//   SystemContacts::setShared(std::make_shared<MemorySystemContacts>(contacts));
class MemorySystemContacts : public SystemContacts
{
public:
    explicit MemorySystemContacts(std::optional<std::vector<SystemContact>> contacts = std::nullopt)
        : m_contacts(std::move(contacts))
    {
    }

    void fetchContacts(Handler handler) override
    {
        ++m_fetches;
        dispatchMain([contacts = m_contacts, handler = std::move(handler)] { handler(contacts); });
    }

    int fetches() const { return m_fetches; }

private:
    std::optional<std::vector<SystemContact>> m_contacts;
    int m_fetches = 0;
};

} // namespace ferrow::test
