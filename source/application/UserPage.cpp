#include "UserPage.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

namespace ferrow {

void UserPage::openSignIn()
{
    const auto settings = kvt::KVTRestClient::sharedClient().settings();
    const QUrl base = settings ? settings->baseURL() : QUrl();
    if (!base.isValid() || base.host().isEmpty()) {
        LOG_ERROR(QStringLiteral("[UserPage] Invalid hostBase: nil or zero length."));
        return;
    }
    UrlOpener::shared()->open(QUrl(base.toString(QUrl::FullyEncoded) + QStringLiteral("/users/sign_in")));
}

} // namespace ferrow
