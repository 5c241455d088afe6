#pragma once

#include "core/SystemContacts.h"

#include <memory>

namespace ferrow {

class SerialQueue;

// The desktop's address books through Evolution Data Server (libebook): every enabled address
// book of the source registry, read on a queue of its own, since the library's calls wait on
// D-Bus. Where no Evolution Data Server runs (a bare session, a test bus) the registry cannot be
// reached and every fetch answers none.
class EdsSystemContacts : public SystemContacts
{
public:
    EdsSystemContacts();
    ~EdsSystemContacts() override;

    void fetchContacts(Handler handler) override;

private:
    std::shared_ptr<SerialQueue> m_queue;
};

} // namespace ferrow
