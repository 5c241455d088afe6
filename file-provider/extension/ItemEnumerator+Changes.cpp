// Changes and sync anchors: what the service's activity feed tells since an anchor.

#include "ItemEnumerator.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "extension/FerrowItemCache.h"

#include "fileprovider/Task.h"

#include "core/Clock.h"
#include "core/Log.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ferrow::provider {

using common::KVTEvent;
using common::KVTEventActionType;
using fileprovider::ChangeObserver;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::Result;
using fileprovider::SyncAnchor;
using fileprovider::Task;

namespace {

// Anchors are read back to whole milliseconds: the feed's times have no finer grain, and a
// double of seconds is not exact in its fractions.
constexpr double LatestReadableSeconds = 253402300799.0; // 9999-12-31T23:59:59Z

} // namespace

QDateTime ItemEnumerator::anchorDate(const SyncAnchor &anchor)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, anchor.constData(), size_t(std::min<qsizetype>(anchor.size(), 8)));
    const quint64 bits = qFromLittleEndian<quint64>(bytes);
    double seconds = 0;
    std::memcpy(&seconds, &bits, sizeof seconds);
    // Anchors come back from outside the extension: one that is no time at all reads as 1970.
    if (!std::isfinite(seconds) || std::fabs(seconds) > LatestReadableSeconds)
        seconds = 0;
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

SyncAnchor ItemEnumerator::anchor(const QDateTime &date)
{
    const double seconds = double(date.toMSecsSinceEpoch()) / 1000.0;
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    const quint64 little = qToLittleEndian(bits);
    return SyncAnchor(reinterpret_cast<const char *>(&little), sizeof little);
}

void ItemEnumerator::currentSyncAnchor(std::function<void(const std::optional<SyncAnchor> &)> completion)
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 currentSyncAnchor()")));
    Task::run([self = shared_from_this(), completion] {
        const Result<common::KVTEventPage> latest =
            self->m_connection.makeAPICall(common::KVTEventsParameter(std::nullopt), std::nullopt, true);
        if (!latest) {
            LOG_ERROR(self->m_logger(QStringLiteral("currentSyncAnchor() %1").arg(latest.error().localizedDescription())));
            completion(std::nullopt);
            return;
        }
        QDateTime date;
        if (!latest->events.empty()) {
            LOG_INFO(self->m_logger(QStringLiteral("Get latest event from cloud")));
            date = latest->events.front().performedAt;
        } else {
            LOG_INFO(self->m_logger(QStringLiteral("No events in cloud")));
            date = Clock::shared()->now();
        }
        LOG_INFO(self->m_logger(QStringLiteral("Anchor: %1").arg(common::ISO8601String(date))));
        completion(anchor(date));
    });
}

void ItemEnumerator::enumerateChanges(const std::shared_ptr<ChangeObserver> &observer, const SyncAnchor &given)
{
    const QDateTime from = anchorDate(given);
    LOG_DEBUG(m_logger(QStringLiteral("🧩 enumerateChanges(for:from: %1)").arg(common::ISO8601String(from))));
    // The request goes out from here (at the end of a listing, the network thread that asked for
    // its last page): a task of its own waits for the answer.
    const QDateTime since = from.addMSecs(1);
    const auto call = m_connection.startAPICall(common::KVTEventsParameter(since), true);
    Task::run([self = shared_from_this(), observer, given, call, since] {
        const auto fail = [&self, &observer](const Error &error) {
            LOG_ERROR(self->m_logger(QStringLiteral("enumerateChanges(for:from:) %1").arg(error.localizedDescription())));
            observer->finishEnumeratingWithError(error);
        };
        // The feed comes a page at a time, newest first (after a tar of thousands of files, the
        // whole of it is megabytes of text): each page is told before the next is asked for. An
        // item a newer page told of is not told again by an older one, whose event it outdid;
        // events that came meanwhile move the older ones to later pages, which so repeat some.
        QSet<QString> told;
        const auto untold = [&told](const ItemIdentifier &identifier) { return !told.contains(identifier.rawValue()); };
        std::optional<QDateTime> newest;
        qint64 offset = 0;
        Result<common::KVTEventPage> page = common::WebConnection::awaitDecoded<common::KVTEventsParameter>(*call);
        while (true) {
            if (!page) {
                fail(page.error());
                return;
            }
            if (page->events.empty())
                break;
            offset += qint64(page->events.size());
            std::vector<KVTEvent> events;
            for (KVTEvent &event : page->events) {
                const auto &side = event.action == KVTEventActionType::copy ? event.copyDestination : std::optional(event.target);
                if (side && side->inode && told.contains(common::identifierFromService(*side->inode).rawValue())
                    && event.action != KVTEventActionType::trash)
                    continue;
                events.push_back(std::move(event));
            }
            if (!events.empty()) {
                Result<ChangeBatch> batch = self->analyzeChanges(events);
                if (!batch) {
                    fail(batch.error());
                    return;
                }
                const QDateTime at = anchorDate(batch->anchor);
                if (!newest || at > *newest)
                    newest = at;
                std::erase_if(batch->deleted, [&](const ItemIdentifier &identifier) { return !untold(identifier); });
                std::erase_if(batch->updated, [&](const FerrowItemPtr &item) { return !untold(item->itemIdentifier()); });
                std::erase_if(batch->passedOver, [&](const ItemIdentifier &identifier) { return !untold(identifier); });
                self->tell(*observer, *batch);
                for (const ItemIdentifier &identifier : batch->deleted)
                    told.insert(identifier.rawValue());
                for (const FerrowItemPtr &item : batch->updated)
                    told.insert(item->itemIdentifier().rawValue());
                for (const ItemIdentifier &identifier : batch->passedOver)
                    told.insert(identifier.rawValue());
            }
            if (!page->totalCount || offset >= *page->totalCount)
                break;
            page = self->m_connection.makeAPICall(common::KVTEventsParameter(since, offset), std::nullopt, true);
        }
        if (!newest) {
            LOG_DEBUG(self->m_logger(QStringLiteral("👺 enumerateChanges(for:from:) No events")));
            observer->finishEnumeratingChangesUpToSyncAnchor(given, false);
            return;
        }
        const SyncAnchor reached = anchor(*newest);
        LOG_INFO(self->m_logger(QStringLiteral("Anchor: %1").arg(common::ISO8601String(*newest))));
        observer->finishEnumeratingChangesUpToSyncAnchor(reached, false);
    });
}

void ItemEnumerator::tell(ChangeObserver &observer, const ChangeBatch &batch) const
{
    LOG_INFO(m_logger(QStringLiteral("Notify %1 deletion").arg(batch.deleted.size())));
    observer.didDeleteItemsWithIdentifiers(batch.deleted);
    LOG_INFO(m_logger(QStringLiteral("Notify %1 updates").arg(batch.updated.size())));
    observer.didUpdateItems(std::vector<ItemPtr>(batch.updated.begin(), batch.updated.end()));
    if (!batch.passedOver.empty())
        observer.didPassOverChangesOfItems(batch.passedOver);
    // The item cache follows, right after the system heard of it.
    for (const ItemIdentifier &identifier : batch.deleted)
        FerrowItemCache::shared().removeObject(identifier.rawValue());
    // Changed as this machine knows, or by another one: asked of the service when next needed.
    for (const ItemIdentifier &identifier : batch.passedOver)
        FerrowItemCache::shared().removeObject(identifier.rawValue());
    for (const FerrowItemPtr &item : batch.updated)
        FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
}

Result<ItemEnumerator::ChangeBatch> ItemEnumerator::analyzeChanges(const std::vector<KVTEvent> &events) const
{
    ChangeBatch batch;
    std::vector<KVTEvent> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KVTEvent &a, const KVTEvent &b) { return a.performedAt < b.performedAt; });
    batch.anchor = anchor(sorted.back().performedAt);

    const auto failed = [this](const Error &error) {
        LOG_ERROR(m_logger(QStringLiteral("analyzeChanges(from:) %1").arg(error.localizedDescription())));
        return error;
    };

    QStringList toUpdate;
    for (const KVTEvent &event : events) {
        LOG_DEBUG(m_logger(QStringLiteral("👺 Event: %1").arg(event.description())));
        // The user's own changes through the suite's programs are already where they belong, when
        // this machine made them; only their items are named.
        if (event.account.userID == m_user->id && event.access == QLatin1String("app")) {
            LOG_DEBUG(m_logger(QStringLiteral("👺 Ignore event: %1").arg(event.actionRawValue)));
            for (const auto &side : {std::optional(event.target), event.copyDestination}) {
                if (side && side->inode)
                    batch.passedOver.push_back(common::identifierFromService(*side->inode));
            }
            continue;
        }
        switch (event.action) {
        case KVTEventActionType::trash: {
            if (!event.target.path) {
                LOG_DEBUG(m_logger(QStringLiteral("👺 The .trash action does not contain a path")));
                break;
            }
            const Result<common::KVTTrashItem> entry =
                m_connection.makeAPICall(common::KVTSearchTrashItemsParameter(*event.target.path), std::nullopt, true);
            if (entry) {
                batch.deleted.push_back(common::identifierFromService(entry->identifier));
            } else if (common::RailsError::status(entry.error()) == 404) {
                // No longer in the trash either: the item is gone all the same.
                if (event.target.inode)
                    batch.deleted.push_back(common::identifierFromService(*event.target.inode));
            } else {
                return failed(entry.error());
            }
            break;
        }
        case KVTEventActionType::copy:
            if (!event.copyDestination || !event.copyDestination->inode) {
                LOG_DEBUG(m_logger(QStringLiteral("👺 The .copy action does not contain a inode")));
                break;
            }
            toUpdate.append(*event.copyDestination->inode);
            break;
        default:
            if (!event.target.inode) {
                LOG_DEBUG(m_logger(QStringLiteral("👺 Some action does not contain a inode")));
                break;
            }
            toUpdate.append(*event.target.inode);
            break;
        }
    }

    // Deletions win: an item deleted in the batch is only reported deleted.
    QSet<QString> deleted;
    for (const ItemIdentifier &identifier : batch.deleted)
        deleted.insert(identifier.rawValue());
    toUpdate.removeDuplicates();
    for (const QString &inode : std::as_const(toUpdate)) {
        if (deleted.contains(common::identifierFromService(inode).rawValue()))
            continue;
        const Result<common::KVTItem> found = m_connection.makeAPICall(common::KVTItemParameter(inode), std::nullopt, true);
        if (found) {
            LOG_DEBUG(m_logger(QStringLiteral("👺 Recognized update %1").arg(found->identifier)));
            batch.updated.push_back(FerrowItem::make(found->entry()));
        } else if (common::RailsError::status(found.error()) == 404) {
            batch.deleted.push_back(common::identifierFromService(inode));
        } else {
            return failed(found.error());
        }
    }
    return batch;
}

} // namespace ferrow::provider
