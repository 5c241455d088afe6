#pragma once

#include "fileprovider/Item.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider {

// The desktop's thumbnail cache (the layout freedesktop.org sets for every desktop,
// $XDG_CACHE_HOME/thumbnails), filled from the service for the pictures and videos of a mounted
// folder when it is listed. A file manager looks there first, under the MD5 of the file's URI,
// and takes an entry whose "Thumb::URI" and "Thumb::MTime" match the file; only without one does
// it read the file to draw its own, which through the mount downloads the whole file. So a folder
// of pictures costs its thumbnails, not its pictures.
//
// Each picture gets both sizes the desktops use ("normal", at most 128 pixels, and "large", at
// most 256), as PNG files of 0600 written atomically. An item whose entries are valid is not
// asked for again; at most MaxPerListing items of one listing are taken, Batch at a time, so a
// large folder never floods the service. Thread-safe: listings arrive on the provider's threads.
class DesktopThumbnails : public std::enable_shared_from_this<DesktopThumbnails>
{
public:
    static constexpr int MaxPerListing = 200;
    static constexpr int Batch = 8;

    // Asks the service for the thumbnails of `identifiers` (about 256 pixels): `each` gets an
    // item's image bytes, or none when it has none, and `done` is called once after the last.
    using Each = std::function<void(const fileprovider::ItemIdentifier &, const std::optional<QByteArray> &)>;
    using Fetch = std::function<void(const std::vector<fileprovider::ItemIdentifier> &identifiers, Each each,
                                     std::function<void()> done)>;

    // `cacheHome`: $XDG_CACHE_HOME.
    DesktopThumbnails(Fetch fetch, QString cacheHome);

    // The items of the folder at `folderPath` (absolute, as the desktop sees it) were listed:
    // the pictures and videos among them without valid entries get theirs. Waits for them up to
    // `wait`, so that the file manager, once it has the listing, finds them; answers whether all
    // of them came in time.
    bool folderListed(const QString &folderPath, const std::vector<fileprovider::ItemPtr> &items,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // Whether a desktop would draw a thumbnail of the item (a picture or a video, by its name).
    static bool wantsThumbnail(const fileprovider::ItemPtr &item);
    // The file's URI as GLib writes it (g_filename_to_uri), which the cache is keyed by.
    static QString uriOf(const QString &path);
    // The modification time the mount shows for the item, in whole seconds.
    static qint64 mtimeOf(const fileprovider::ItemPtr &item);
    // The entry of `uri` in the "normal" or the "large" folder.
    QString entryFile(const QString &uri, bool large) const;
    // Whether both entries of `uri` are there for a file of `mtime`.
    bool hasValidEntries(const QString &uri, qint64 mtime) const;
    // Writes both entries from the service's image; false when the bytes are no picture or a
    // file cannot be written.
    bool writeEntries(const QString &uri, qint64 mtime, const QByteArray &image) const;

    // The text under `key` in a PNG file's text chunks (tEXt, zTXt or iTXt); none without it.
    static std::optional<QString> pngText(const QByteArray &png, const QString &key);

    // Items queued or being fetched; tests wait for none.
    int pendingCount() const;

private:
    // The entries one listing waits for.
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable condition;
        int remaining = 0;
        void done()
        {
            {
                std::lock_guard lock(mutex);
                --remaining;
            }
            condition.notify_all();
        }
    };
    struct Wanted
    {
        fileprovider::ItemIdentifier identifier;
        QString uri;
        qint64 mtime = 0;
        std::shared_ptr<Waiter> waiter;
    };
    void fetchNext();

    Fetch m_fetch;
    QString m_cacheHome;
    mutable std::mutex m_mutex;
    std::deque<Wanted> m_queue;
    QSet<QString> m_wanted; // URIs queued or in flight
    int m_inFlight = 0;
};

} // namespace ferrow::provider
