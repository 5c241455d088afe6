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
    if (std::isnan(points))
        return qint64(SmallestSide);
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
    auto remaining = std::make_shared<std::atomic<qsizetype>>(qsizetype(identifiers.size()) + 1);
    const auto self = shared_from_this();
    const auto leave = [self, once, remaining] {
        if (remaining->fetch_sub(1) == 1)
            self->queue().async([once] { once(std::nullopt); });
    };

    for (const ItemIdentifier &identifier : identifiers) {
        const QString id = FerrowItemIdentifier(identifier).id();
        fileprovider::Task::run([self, identifier, id, query, perThumbnail, leave] {
            const auto segment = kvt::KVTRestClient::pathSegment(id);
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
            leave();
        });
    }
    leave();

    auto progress = fileprovider::Progress::make();
    progress->setCancellationHandler([once] { once(FileProviderError::cocoa(FileProviderError::UserCancelled)); });
    return progress;
}

} // namespace ferrow::provider
