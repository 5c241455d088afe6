#pragma once

#include "fileprovider/ItemIdentifier.h"

#include "core/Error.h"

#include <QString>

namespace ferrow::provider {

// What the system is told when the service fails to give an item, and the tag that ends the
// log line: a refusal for lack of a sign-in is "not authenticated" (-1000), a 404 the item's
// non-existence, any other refusal and any failure that is not the service's (a transport
// failure, an answer that cannot be read) "server unreachable" (-1004), so the system tries
// again later.
struct LookupFailure
{
    Error error;
    QString tag; // "(notAuthenticated)", "(noSuchItem)", "(serverUnreachable)" or "unknown"
};

LookupFailure translateLookupFailure(const Error &failure, const fileprovider::ItemIdentifier &identifier);

} // namespace ferrow::provider
