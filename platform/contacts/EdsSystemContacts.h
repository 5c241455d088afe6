#pragma once

#include "core/SystemContacts.h"

namespace ferrow {

// The desktop's address books through Evolution Data Server (libebook): every enabled address
// book of the source registry, read on a thread of its own for each fetch, since the library's
// calls wait on D-Bus (a fetch is rare: the user opens the contacts). Where no Evolution Data
// Server runs (a bare session, a test bus) the registry cannot be reached and every fetch
// answers none.
class EdsSystemContacts : public SystemContacts
{
public:
    void fetchContacts(Handler handler) override;
};

} // namespace ferrow
