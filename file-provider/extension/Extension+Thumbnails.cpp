/*
 * Fetches thumbnails for a list of items and reports each one as it arrives. The requested size
 * becomes one query shared by all requests. A small group of tasks draws identifiers from a common
 * index, asks the service through the extension's connection and hands the bytes or the error to
 * the per-item handler. A shared countdown notices the last item and sends the completion through
 * the extension's queue, unless a cancellation has answered it first.
 */
#include "extension/Extension.h"

#include "common/CommonError.h"
#include "extension/FerrowItemIdentifier.h"

#include "fileprovider/Once.h"
#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "KVTRestClient.h"

#include "core/Log.h"

#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ferrow::provider {

using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;

namespace {

constexpr double SmallestSide = 1;
constexpr double LargestSide = 4096;

// Whole points toward zero, within what the service draws. Sizes that are not numbers at all
// ask for the smallest.
qint64 side(double points)
{
    // Converting NaN to an integer is undefined and clamping would not remove it, so it is caught
    // first.
    if (std::isnan(points))
        return qint64(SmallestSide);
    // Clamping before the conversion keeps infinite or huge values from overflowing qint64: 0.4
    // gives 1, 255.9 gives 255 and 5000 gives 4096.
    return qint64(std::trunc(std::clamp(points, SmallestSide, LargestSide)));
}

} // namespace

QList<QPair<QString, QString>> Extension::thumbnailQuery(double width, double height)
{
    return {{QStringLiteral("max_width"), QString::number(side(width))},
            {QStringLiteral("max_height"), QString::number(side(height))},
            {QStringLiteral("pixel_ratio"), QStringLiteral("2")}};
}

std::shared_ptr<fileprovider::Progress> Extension::fetchThumbnails(const std::vector<ItemIdentifier> &identifiers, double width,
                                                                   double height, ThumbnailHandler perThumbnail,
                                                                   ErrorCompletion completion)
{
    QJsonObject query;
    for (const auto &[key, value] : thumbnailQuery(width, height))
        query.insert(key, value);

    // The completion is the system's to see once: after a cancellation the requests go on and
    // their end is dropped.
    const fileprovider::Once<const std::optional<Error> &> once(std::move(completion));
    // One count per identifier plus one for this call itself, given back after the workers are
    // started. Three identifiers start it at 4; an empty list starts it at 1, so the last leave()
    // still completes the call.
    auto remaining = std::make_shared<std::atomic<qsizetype>>(qsizetype(identifiers.size()) + 1);
    const auto self = shared_from_this();
    const auto leave = [self, once, remaining] {
        if (remaining->fetch_sub(1) == 1)
            self->queue().async([once] { once(std::nullopt); });
    };

    const auto fetch = [self, query, perThumbnail](const ItemIdentifier &identifier) {
        const QString id = FerrowItemIdentifier(identifier).id();
        const auto segment = kvt::KVTRestClient::pathSegment(id);
        // An identifier that cannot become a path segment gets an error of its own, without a
        // request.
        const fileprovider::Result<QByteArray> image = segment
            ? self->connection().fetchBytes({"GET", QStringLiteral("/files/%1/thumbnail.jpg").arg(*segment), query}, true)
            : fileprovider::Result<QByteArray>(common::CommonError::invalidValue(QStringLiteral("item identifier")));
        if (image) {
            perThumbnail(identifier, *image, std::nullopt);
        } else {
            LOG_ERROR(self->m_logger(QStringLiteral("fetchThumbnails(for:requestedSize:perThumbnailCompletionHandler:completionHandler:) %1 in %2 ")
                                         .arg(image.error().localizedDescription(), id)));
            perThumbnail(identifier, std::nullopt, image.error());
        }
    };
    // A few tasks take the identifiers in turn, so a long list never has more than a few
    // requests in flight.
    const auto pending = std::make_shared<const std::vector<ItemIdentifier>>(identifiers);
    const auto next = std::make_shared<std::atomic<size_t>>(0);
    const size_t workers = std::min(pending->size(), size_t(ThumbnailRequestsInFlight));
    for (size_t w = 0; w < workers; ++w) {
        fileprovider::Task::run([pending, next, fetch, leave] {
            // Each index goes to one worker only. With 10 identifiers and 4 workers, indexes 0 to
            // 9 are fetched and each worker stops at its first index past 9.
            for (size_t i = next->fetch_add(1); i < pending->size(); i = next->fetch_add(1)) {
                fetch((*pending)[i]);
                // Counted down only after the handler has returned, so the completion cannot
                // overtake a thumbnail.
                leave();
            }
        });
    }
    leave();

    auto progress = fileprovider::Progress::make();
    progress->setCancellationHandler([once] { once(FileProviderError::cocoa(FileProviderError::UserCancelled)); });
    return progress;
}

} // namespace ferrow::provider
