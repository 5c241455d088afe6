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

// What a creation or modification tells the system of a failure: an error the system already
// understands as it is (a parent it does not know, a file it cannot read), any other as the
// lookup would.
Error translateChangeFailure(const Error &failure, const fileprovider::ItemIdentifier &identifier);

} // namespace ferrow::provider
