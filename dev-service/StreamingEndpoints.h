#pragma once

#include <chrono>
#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// Video streaming: the conversion status of a file ("cached" for the demo's streamable videos,
// "converting" for every other file), its HTTP Live Streaming playlist (the demo's test pattern,
// dev-service/demo/streams/test-pattern) for a valid access token in the query, and the
// playlist's segments. The playlist never repeats the access token: its segments are named under
// a stream key of their own that lasts StreamKeyLifetime.
class StreamingEndpoints
{
public:
    static constexpr std::chrono::minutes StreamKeyLifetime{10};
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
