#pragma once

namespace ferrow::dev {

class DevService;

// What the service's web host publishes about the large-file gateway:
//
//   GET /applications/vorta-gateway-release-info.json   the latest release, {version, build, summary}
//   GET /toolbox/vorta                                    the gateway's download page
//
// The release comes from the data's "vorta_gateway_release": a text is sent as an HTML error
// page with status 500, any other value as the JSON it is (a test may leave members out or put a
// bare number there), and without one the file is missing (404).
struct GatewayReleaseEndpoints
{
    static void install(DevService &service);
};

} // namespace ferrow::dev
