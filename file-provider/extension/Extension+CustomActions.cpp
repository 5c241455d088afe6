/*
 * Builds the address of an item's web page, puts it on the pasteboard and, for one of the two
 * actions handled, opens it as well. performAction passes the first identifier to the member
 * webURL, which adds the scheme and the domain and leaves assembly and checks to the static
 * webURL. Each path answers the completion before performAction returns, and a page address that
 * cannot be built or copied is answered as FeatureUnsupported.
 */
#include "extension/Extension.h"

#include "extension/FerrowItemIdentifier.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Once.h"
#include "fileprovider/Pasteboard.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

namespace ferrow::provider {

using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;

// Compared whole with the identifier performAction receives: an action sent under another suffix
// is answered as unsupported.
const QString Extension::CopyURLAction = common::Bundle::identifier() + QStringLiteral(".action.copy.url");
const QString Extension::CopyAndOpenURLAction = common::Bundle::identifier() + QStringLiteral(".action.copyandopen.url");

std::optional<QUrl> Extension::webURL(const QString &scheme, const QString &domainIdentifier, const ItemIdentifier &identifier)
{
    QString id = FerrowItemIdentifier(identifier).id();
    // The user's own folder goes by "0" in the page path, not by the id it has here.
    if (id == FerrowItemIdentifier::myFolder().id())
        id = QStringLiteral("0");
    // The identifier is one segment of the page's path: "/", "?" or "#" in it, or "." and "..",
    // would name another page.
    const auto segment = kvt::KVTRestClient::pathSegment(id);
    if (!segment || scheme.isEmpty() || domainIdentifier.isEmpty())
        return std::nullopt;
    const QUrl url = QUrl::fromEncoded((scheme + QStringLiteral("://") + domainIdentifier + QStringLiteral("/f/") + *segment).toUtf8(),
                                       QUrl::StrictMode);
    // A domain identifier that is not a plain host[:port] would move the path elsewhere.
    if (!url.isValid() || url.host().isEmpty() || url.authority() != domainIdentifier
        || url.path(QUrl::FullyEncoded) != QStringLiteral("/f/") + *segment)
        return std::nullopt;
    return url;
}

std::optional<QUrl> Extension::webURL(const ItemIdentifier &identifier) const
{
    const auto web = m_backend.webURL();
    if (!web)
        return std::nullopt;
    // Only the scheme comes from the backend's web address; host and port are those of the domain
    // identifier.
    return webURL(web->scheme(), m_domain.identifier, identifier);
}

std::shared_ptr<fileprovider::Progress> Extension::performAction(const QString &actionIdentifier,
                                                                 const std::vector<ItemIdentifier> &identifiers,
                                                                 ErrorCompletion completion)
{
    QStringList ids;
    for (const ItemIdentifier &identifier : identifiers)
        ids.append(identifier.rawValue());
    LOG_DEBUG(m_logger(QStringLiteral("🧩 performAction(with %1, onItemsWithIdentifiers: [%2])").arg(actionIdentifier, ids.join(QStringLiteral(", ")))));

    const fileprovider::Once<const std::optional<Error> &> once(std::move(completion));
    auto progress = fileprovider::Progress::make();
    const auto unsupported = [&once] { once(FileProviderError::cocoa(FileProviderError::FeatureUnsupported)); };

    const bool copy = actionIdentifier == CopyURLAction;
    const bool open = actionIdentifier == CopyAndOpenURLAction;
    // The empty check must come before the next branch, since front() on an empty vector is
    // undefined. Further identifiers are logged but not acted on.
    if ((!copy && !open) || identifiers.empty()) {
        unsupported();
    } else if (const auto url = webURL(identifiers.front()); !url) {
        unsupported();
    } else if (const auto pasteboard = fileprovider::Pasteboard::shared(); !pasteboard || !pasteboard->setString(url->toString(QUrl::FullyEncoded))) {
        unsupported();
    } else {
        // The address is already on the pasteboard here, so a failed opening is logged and the
        // action still succeeds.
        if (open && !UrlOpener::shared()->open(*url))
            LOG_ERROR(m_logger(QStringLiteral("performAction(with:onItemsWithIdentifiers:completionHandler:) could not open %1").arg(url->toString())));
        once(std::nullopt);
    }

    // Answered already: a later cancellation finds the answer given.
    progress->setCancellationHandler([once] { once(FileProviderError::cocoa(FileProviderError::UserCancelled)); });
    return progress;
}

} // namespace ferrow::provider
