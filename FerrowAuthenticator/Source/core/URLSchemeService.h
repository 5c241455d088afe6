#pragma once

#include "BundleInfo.h"

#include "core/UrlSchemeHandlers.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace ferrow::authenticator {

// Makes the helper the desktop's default application of the URL schemes its desktop entry
// declares, at every launch, so that opening such a link anywhere reaches it.
class URLSchemeService
{
public:
    // This build's desktop entry over the desktop's associations.
    static std::shared_ptr<URLSchemeService> shared();

    URLSchemeService(BundleInfo bundle, std::shared_ptr<UrlSchemeHandlers> handlers);

    // The schemes of the desktop entry's "x-scheme-handler/<scheme>" types, in order. An entry
    // that lists no MIME types at all is a damaged installation and stops the program.
    QStringList bundleURLSchemes() const;
    // Makes the program the scheme's default application unless it is already (its desktop
    // entry compared without regard to letter case). The outcome is logged; nothing fails.
    void registerURLScheme(const QString &scheme);

private:
    BundleInfo m_bundle;
    std::shared_ptr<UrlSchemeHandlers> m_handlers;
};

} // namespace ferrow::authenticator
