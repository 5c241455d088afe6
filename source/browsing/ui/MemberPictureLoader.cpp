#include "browsing/ui/MemberPictureLoader.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/ThreadHandOver.h"

#include "ui/FileIcon.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

namespace ferrow {

MemberPictureLoader &MemberPictureLoader::shared()
{
    static MemberPictureLoader *const loader = new MemberPictureLoader(QCoreApplication::instance());
    return *loader;
}

MemberPictureLoader::MemberPictureLoader(QObject *parent)
    : QObject(parent)
{
}

std::shared_ptr<SharedImageCache> MemberPictureLoader::imageCache() const
{
    return m_cache ? m_cache : SharedImageCache::shared();
}

QImage MemberPictureLoader::pictureFor(const VolumeUserCell &cell, Asker asker)
{
    const QString key = cell.pictureKey();
    if (const QImage cached = imageCache()->imageForKey(key); !cached.isNull())
        return cached;
    if (!m_loading.contains(key))
        download(cell, key, asker);
    return {};
}

void MemberPictureLoader::download(const VolumeUserCell &cell, const QString &key, Asker asker)
{
    const bool group = cell.isGroupCell();
    m_loading.insert(key);
    QPointer<MemberPictureLoader> self(this);
    const std::shared_ptr<SharedImageCache> cache = imageCache();
    const auto success = [self, cache, key](const QByteArray &data) {
        if (!self)
            return;
        handover::startInPool(*QThreadPool::globalInstance(), [self, cache, key, data] {
            const QImage image = QImage::fromData(data);
            const QImage round = image.isNull() ? QImage()
                                                : MCSImageProcessing::imageByCroppingImage(image, image.width() / 2.0);
            if (!round.isNull())
                cache->storeImage(round, key);
            dispatchMain([self, key, loaded = !round.isNull()] {
                if (!self)
                    return;
                self->m_loading.remove(key);
                if (loaded)
                    Q_EMIT self->pictureDidLoad(key);
            });
        });
    };
    const QString failureLine = asker == Asker::memberList ? QStringLiteral("[VolumeUserTableCellView][downloadAvatarImage(with:)] error: ")
                                : group                    ? QStringLiteral("ERROR [groupIconWithID] ")
                                                           : QStringLiteral("ERROR [avatarImageWithURL] ");
    const auto failure = [self, key, failureLine](const Error &error) {
        LOG_ERROR(failureLine + error.debugDescription());
        if (self)
            self->m_loading.remove(key);
    };
    if (group) {
        const int pixelRatio = asker == Asker::memberList ? 2 : 1;
        kvt::KVTRestClient::sharedClient().groupIconWithID(
            QString::number(*cell.groupID),
            QJsonObject{{QStringLiteral("s"), QStringLiteral("64")}, {QStringLiteral("pixel_ratio"), QString::number(pixelRatio)}},
            success, failure);
    } else {
        kvt::KVTRestClient::sharedClient().avatarImageWithLogin(cell.login, success, failure);
    }
}

} // namespace ferrow
