#pragma once

#include "browsing/project/VolumeUsersModel.h"
#include "browsing/thumbnails/SharedImageCache.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace ferrow {

// Fetches member pictures for the member list: a user's avatar (64 × 64 at pixel ratio 2) or a
// group's icon, under the cell's picture key. Each key is fetched once: a key on its way is not
// asked again, and a fetched picture is in the image cache for every later row. Pictures are
// decoded and rounded into circles off the main thread. A failed download is logged and tried
// again the next time a row asks.
class MemberPictureLoader : public QObject
{
    Q_OBJECT

public:
    static MemberPictureLoader &shared();

    explicit MemberPictureLoader(QObject *parent = nullptr);

    // The list that asks for a picture: the member list asks group icons at pixel ratio 2, the
    // comment rows at 1, and each logs a failed download in its own words.
    enum class Asker { memberList, commentRow };

    // The cell's picture from the cache, or a null image after starting its download. The key is
    // the same for both lists, so whichever asks first decides the picture for both.
    QImage pictureFor(const VolumeUserCell &cell, Asker asker = Asker::memberList);
    bool isLoading(const QString &key) const { return m_loading.contains(key); }

    void setImageCache(std::shared_ptr<SharedImageCache> cache) { m_cache = std::move(cache); }
    std::shared_ptr<SharedImageCache> imageCache() const;

Q_SIGNALS:
    // The picture of `key` is in the cache now (main thread).
    void pictureDidLoad(const QString &key);

private:
    void download(const VolumeUserCell &cell, const QString &key, Asker asker);

    std::shared_ptr<SharedImageCache> m_cache;
    QSet<QString> m_loading;
};

} // namespace ferrow
