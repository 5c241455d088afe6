#pragma once

#include "common/Records.h"

#include "fileprovider/Domain.h"
#include "fileprovider/Result.h"

#include <functional>

namespace ferrow::provider {

// The sync application's share of adding a domain: the user signed in to the domain's
// environment (GET /users/me with the shared credential) recorded as `currentUser` in the shared
// container, and the domain registered. `done` runs on the main thread with the user, or the
// error (a domain outside the environment table, no address, the service's refusal).
void registerDomain(const fileprovider::Domain &domain, std::function<void(const fileprovider::Result<common::KVTUser> &)> done);

} // namespace ferrow::provider
