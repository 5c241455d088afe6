/*
 * Shares one successful listing of a folder among the looks that come close together. The map's
 * lock is held only to find or make the folder's entry; the entry's own lock is held through the
 * listing, so a slow folder does not hold up the others.
 */
#include "EarlierCopyListings.h"

namespace ferrow::provider::mount {

fileprovider::Result<std::shared_ptr<const EarlierCopyListings::Files>> EarlierCopyListings::filesOf(const QString &folder, const List &list)
{
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Listing> listing;
    {
        std::lock_guard lock(m_mutex);
        // Listings gone stale are let go, whichever folder is asked for.
        for (auto it = m_listings.begin(); it != m_listings.end();) {
            const std::shared_ptr<Listing> one = it.value(); // outlives its lock
            bool stale = false;
            // An entry being listed is passed over, not waited for, as the map's lock is held
            // here.
            if (std::unique_lock listed(one->mutex, std::try_to_lock); listed.owns_lock())
                stale = one->files && now - one->at > Fresh;
            it = stale ? m_listings.erase(it) : std::next(it);
        }
        std::shared_ptr<Listing> &kept = m_listings[folder];
        if (!kept)
            kept = std::make_shared<Listing>();
        listing = kept;
    }
    std::lock_guard lock(listing->mutex);
    if (listing->files && std::chrono::steady_clock::now() - listing->at <= Fresh)
        return listing->files;
    const auto started = std::chrono::steady_clock::now();
    fileprovider::Result<Files> files = list();
    if (!files)
        return files.error(); // nothing kept: the next look lists again
    listing->files = std::make_shared<const Files>(std::move(*files));
    // Its age counts from before list() ran: one that took 10 s serves 20 s more.
    listing->at = started;
    return listing->files;
}

} // namespace ferrow::provider::mount
