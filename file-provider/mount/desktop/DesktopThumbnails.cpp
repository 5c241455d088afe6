/*
 * Fills the thumbnail cache from the service when a folder is listed. folderListed() queues the
 * pictures and videos whose two entries are missing or stale, starts fetchNext() and waits on a
 * Waiter shared by the items of that listing. fetchNext() takes one batch off the queue, writes
 * each image that arrives with writeEntries() and, when the batch ends, calls itself for the next.
 * The queue, m_wanted and m_inFlight are shared under m_mutex, which is released before the fetch
 * is called or a waiter is told. The object must be owned by a shared_ptr, as the callbacks of a
 * fetch keep it alive.
 */
#include "mount/desktop/DesktopThumbnails.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>

FERROW_LOG_TAG("DesktopThumbnails");

namespace ferrow::provider {

namespace {

// Names the desktops draw thumbnails of: pictures and videos.
const QSet<QString> &thumbnailSuffixes()
{
    static const QSet<QString> suffixes{
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("gif"),  QStringLiteral("bmp"),
        QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("svg"),  QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("mov"),  QStringLiteral("avi"),
        QStringLiteral("mkv"),  QStringLiteral("webm"), QStringLiteral("mpg"),  QStringLiteral("mpeg"), QStringLiteral("3gp"),
    };
    return suffixes;
}

quint32 bigEndian32(const char *bytes)
{
    // Read as unsigned, because a plain char of 0x80 or more may be negative and would spread its
    // sign over the higher bits. Bytes 00 00 01 02 give 258. The caller makes sure that four bytes
    // are there.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// zlib data as qUncompress takes it: behind a four-byte size hint.
QByteArray inflated(const QByteArray &deflated)
{
    QByteArray framed(4, '\0');
    // The hint is a guess of eight times the input, capped at 1 MiB; qUncompress enlarges its
    // buffer when the text turns out longer. For 100 bytes the guess is 800, written as 00 00 03
    // 20.
    const quint32 hint = quint32(std::min<qsizetype>(deflated.size() * 8, 1 << 20));
    framed[0] = char(hint >> 24);
    framed[1] = char(hint >> 16);
    framed[2] = char(hint >> 8);
    framed[3] = char(hint);
    return qUncompress(framed + deflated);
}

} // namespace

std::optional<QString> DesktopThumbnails::pngText(const QByteArray &png, const QString &key)
{
    // QImageReader cannot be asked: it splits its texts at the first ':', and the keys here hold
    // two. So the chunks are read as the PNG format lays them out: tEXt "key\0text", zTXt
    // "key\0<method>zlib", iTXt "key\0<compressed><method>language\0translated key\0text".
    static const QByteArray signature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    if (!png.startsWith(signature))
        return std::nullopt;
    const QByteArray wanted = key.toLatin1();
    qsizetype at = signature.size();
    // A chunk has 12 bytes around its data: length and type before it (4 each), checksum after it
    // (4). With fewer left there is no further chunk, and the subtraction below cannot go
    // negative. The checksum is not compared.
    while (at + 12 <= png.size()) {
        const quint32 length = bigEndian32(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        if (length > quint32(png.size() - at - 12))
            return std::nullopt;
        const QByteArray data = png.mid(at + 8, qsizetype(length));
        // Moved on before the type is looked at, so that each continue below goes on with the next
        // chunk.
        at += 12 + qsizetype(length);
        if (type == "IEND")
            break;
        if (type != "tEXt" && type != "zTXt" && type != "iTXt")
            continue;
        const qsizetype end = data.indexOf('\0');
        if (end < 0 || data.left(end) != wanted)
            continue;
        const QByteArray rest = data.mid(end + 1);
        if (type == "tEXt")
            return QString::fromLatin1(rest);
        if (type == "zTXt")
            return rest.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLatin1(inflated(rest.mid(1))));
        // iTXt
        if (rest.size() < 2)
            return std::nullopt;
        const bool compressed = rest.at(0) != 0;
        // The search starts at 2, behind the flag and the method byte, since either may be zero
        // itself. With an empty language and translated key, the two zeros stand at 2 and 3 and
        // the text starts at 4.
        const qsizetype language = rest.indexOf('\0', 2);
        const qsizetype translated = language < 0 ? -1 : rest.indexOf('\0', language + 1);
        if (translated < 0)
            return std::nullopt;
        const QByteArray text = rest.mid(translated + 1);
        return QString::fromUtf8(compressed ? inflated(text) : text);
    }
    return std::nullopt;
}

namespace {

std::optional<QString> entryText(const QString &file, const QString &key)
{
    QFile entry(file);
    // An entry is a small picture; a file far larger is none of ours.
    if (!entry.open(QIODevice::ReadOnly) || entry.size() > 16 * 1024 * 1024)
        return std::nullopt;
    return DesktopThumbnails::pngText(entry.readAll(), key);
}

} // namespace

DesktopThumbnails::DesktopThumbnails(Fetch fetch, QString cacheHome)
    : m_fetch(std::move(fetch))
    , m_cacheHome(std::move(cacheHome))
{
}

bool DesktopThumbnails::wantsThumbnail(const fileprovider::ItemPtr &item)
{
    if (!item || item->contentType().isFolder())
        return false;
    // Only the last suffix counts, in lower case: "Trip.JPG" is looked up as "jpg". A name without
    // a suffix gives an empty string, which is not in the set.
    return thumbnailSuffixes().contains(QFileInfo(item->filename()).suffix().toLower());
}

QString DesktopThumbnails::uriOf(const QString &path)
{
    // What GLib leaves as it is in a path; every other byte, and every byte of a character
    // beyond ASCII, is written %XX in capitals.
    static const QByteArray kept = QByteArrayLiteral("!$&'()*+,-./:=@_~");
    QByteArray uri = QByteArrayLiteral("file://");
    for (const char c : path.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || (byte < 0x80 && kept.contains(c));
        if (plain) {
            uri.append(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            uri.append('%');
            uri.append(hex[byte >> 4]);
            uri.append(hex[byte & 0x0F]);
        }
    }
    return QString::fromLatin1(uri);
}

qint64 DesktopThumbnails::mtimeOf(const fileprovider::ItemPtr &item)
{
    const auto modified = item ? item->contentModificationDate() : std::nullopt;
    // An item without a date counts as 0, both when its entries are written and when they are
    // checked, so the two still agree.
    return modified ? modified->toSecsSinceEpoch() : 0;
}

QString DesktopThumbnails::entryFile(const QString &uri, bool large) const
{
    const QByteArray digest = QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex();
    return m_cacheHome + (large ? QStringLiteral("/thumbnails/large/") : QStringLiteral("/thumbnails/normal/"))
        + QString::fromLatin1(digest) + QStringLiteral(".png");
}

bool DesktopThumbnails::hasValidEntries(const QString &uri, qint64 mtime) const
{
    for (const bool large : {false, true}) {
        const QString file = entryFile(uri, large);
        // A missing or unreadable entry gives no text, which differs from any value and so counts
        // as invalid. Both sizes must match: when writing stopped after the first one, the item is
        // fetched again at a later listing.
        if (entryText(file, QStringLiteral("Thumb::URI")) != uri || entryText(file, QStringLiteral("Thumb::MTime")) != QString::number(mtime))
            return false;
    }
    return true;
}

bool DesktopThumbnails::writeEntries(const QString &uri, qint64 mtime, const QByteArray &image) const
{
    QImage picture = QImage::fromData(image);
    if (picture.isNull())
        return false;
    for (const bool large : {false, true}) {
        const int side = large ? 256 : 128;
        // Shrinks but never enlarges: 4000 by 3000 becomes 128 by 96 and 256 by 192, while a 100
        // by 80 picture goes into both folders at its own size.
        QImage entry = picture.width() > side || picture.height() > side
            ? picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : picture;
        entry.setText(QStringLiteral("Thumb::URI"), uri);
        entry.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
        entry.setText(QStringLiteral("Software"), QStringLiteral("FerrowFileProvider"));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!entry.save(&buffer, "PNG"))
            return false;
        const QString file = entryFile(uri, large);
        if (!Paths::ensureDirectory(QFileInfo(file).absolutePath()))
            return false;
        if (const auto error = SecureFile::write(file, png)) {
            TLOG_WARN(QStringLiteral("cannot write %1: %2").arg(file, error->localizedDescription()));
            return false;
        }
    }
    return true;
}

bool DesktopThumbnails::folderListed(const QString &folderPath, const std::vector<fileprovider::ItemPtr> &items,
                                     std::chrono::milliseconds wait)
{
    auto waiter = std::make_shared<Waiter>();
    int taken = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const fileprovider::ItemPtr &item : items) {
            if (taken >= MaxPerListing)
                break;
            if (!wantsThumbnail(item) || !Paths::isPlainFileName(item->filename()))
                continue;
            const QString uri = uriOf(folderPath + QLatin1Char('/') + item->filename());
            // Already queued or in flight for an earlier listing: it is not asked for twice, and
            // this listing does not wait for it.
            if (m_wanted.contains(uri))
                continue;
            const qint64 mtime = mtimeOf(item);
            if (hasValidEntries(uri, mtime))
                continue;
            m_wanted.insert(uri);
            m_queue.push_back(Wanted{item->itemIdentifier(), uri, mtime, waiter});
            ++taken;
        }
        // Set while m_mutex is still held: once it is free, another thread's fetchNext() may take
        // these items, and their answers count this number down.
        waiter->remaining = taken;
    }
    if (taken == 0)
        return true;
    fetchNext();
    std::unique_lock lock(waiter->mutex);
    // A wait of zero only looks at the count. After a timeout the fetch goes on, and the queued
    // items keep the waiter alive through their shared pointers.
    return waiter->condition.wait_for(lock, wait, [&waiter] { return waiter->remaining <= 0; });
}

void DesktopThumbnails::fetchNext()
{
    std::vector<Wanted> batch;
    {
        std::lock_guard lock(m_mutex);
        // One batch at a time.
        if (m_inFlight > 0 || m_queue.empty())
            return;
        while (!m_queue.empty() && int(batch.size()) < Batch) {
            batch.push_back(m_queue.front());
            m_queue.pop_front();
        }
        // Claims the single batch slot before the lock goes, so a concurrent call returns above.
        // The items still queued are taken when finish() calls fetchNext() again.
        m_inFlight = int(batch.size());
    }
    std::vector<fileprovider::ItemIdentifier> identifiers;
    for (const Wanted &wanted : batch)
        identifiers.push_back(wanted.identifier);
    // The next batch starts once every item of this one has its answer (the end of the fetch
    // may come later, on the extension's queue); `done` ends a batch whose answers fell short.
    struct Progress
    {
        std::mutex mutex;
        std::vector<Wanted> open;
        bool finished = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->open = batch;
    auto self = shared_from_this();
    const auto finish = [self, progress] {
        std::vector<Wanted> left;
        {
            std::lock_guard lock(progress->mutex);
            // Both the last answer and the fetch's own end call finish(). The first to come closes
            // the batch; without this check, the second would reset m_inFlight while the next
            // batch is running.
            if (progress->finished)
                return;
            progress->finished = true;
            left.swap(progress->open);
        }
        {
            std::lock_guard lock(self->m_mutex);
            // Items left without an answer are released as well: their URIs can be queued again by
            // a later listing, and their listing does not wait the full time for them.
            for (const Wanted &wanted : left)
                self->m_wanted.remove(wanted.uri);
            self->m_inFlight = 0;
        }
        for (const Wanted &wanted : left) {
            if (wanted.waiter)
                wanted.waiter->done();
        }
        self->fetchNext();
    };
    m_fetch(
        identifiers,
        [self, progress, finish](const fileprovider::ItemIdentifier &identifier, const std::optional<QByteArray> &image) {
            std::optional<Wanted> answered;
            bool last = false;
            {
                std::lock_guard lock(progress->mutex);
                const auto found = std::find_if(progress->open.begin(), progress->open.end(),
                                                [&identifier](const Wanted &wanted) { return wanted.identifier == identifier; });
                // An answer for an item that is not open, such as a second one for the same item,
                // is dropped, so it cannot count a waiter down twice.
                if (found == progress->open.end())
                    return;
                answered = *found;
                progress->open.erase(found);
                last = progress->open.empty();
            }
            if (image && !self->writeEntries(answered->uri, answered->mtime, *image))
                TLOG_DEBUG(QStringLiteral("no picture for %1").arg(answered->uri));
            {
                std::lock_guard lock(self->m_mutex);
                // Removed only after the entries are written; earlier, a listing in between would
                // find neither a valid entry nor a wanted URI and fetch the picture again.
                self->m_wanted.remove(answered->uri);
            }
            // Told last, so that a listing woken by it finds the files in place. An item without
            // an image counts as answered too.
            if (answered->waiter)
                answered->waiter->done();
            if (last)
                finish();
        },
        [finish] { finish(); });
}

int DesktopThumbnails::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    // A batch counts in full until it ends: with 20 items queued, 8 are in flight and 12 wait, and
    // the sum stays 20 until finish() runs.
    return int(m_queue.size()) + m_inFlight;
}

} // namespace ferrow::provider
