#pragma once

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// The web page of a share link, "/dl/<access key>" on the web host: it names the link and the
// items it shares, after asking for the password when the link has one. A key no link has, and a
// link past its expiry date, get a page that says so.
class ShareLinkPageEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
